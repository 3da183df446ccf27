// Host cleaning, row conversion and JSON forms.
#include "storage/models/host.h"

#include <utility>

#include "json/json.h"
#include "json/text_writer.h"
#include "json/utf8.h"

namespace storage::models {

// Cleans a host sent for storing, checks a stored row on its way back, and writes hosts as JSON.
// There are two JSON paths: the codec builds a record, while the append functions write text
// straight into a buffer through write_host. A Host and a stored row both reach write_host as a
// HostRowView. Tags arrive separately through a callback, because a Host holds them as a list and
// a row as column text. A key added, renamed or moved in one path needs the same change in the
// other.
Result<HostInput> HostInput::normalize() const {
    HostInput clean = *this;
    clean.label = TRY(required_text(std::move(clean.label), "Host label"));
    clean.address = TRY(required_text(std::move(clean.address), "Host address"));
    clean.username = TRY(required_text(std::move(clean.username), "Username"));
    // The port is an unsigned 16-bit number, so zero is the one value outside the range that can
    // get this far.
    if (clean.port == 0)
        return std::unexpected(AppError::validation("Port must be between 1 and 65535."));
    // Blank text becomes absent here, before the key check, so a key id of only spaces counts as
    // no key selected.
    clean.key_id = optional(std::move(clean.key_id));
    if (clean.auth_method == AuthMethod::Key && !clean.key_id)
        return std::unexpected(AppError::validation("Select a private key for key authentication."));
    clean.tags = normalize_tags(std::move(clean.tags));
    clean.group_id = optional(std::move(clean.group_id));
    clean.notes = optional(std::move(clean.notes));
    // A key id sent along with another method is dropped, so the cleaned host never refers to a
    // key its method does not use.
    if (clean.auth_method != AuthMethod::Key)
        clean.key_id.reset();
    clean.color = TRY(validate_color(std::move(clean.color)));
    clean.proxy_jump_host_id = optional(std::move(clean.proxy_jump_host_id));
    return clean;
}

Result<Host> host_from_row(HostRow row) {
    // This has to come before the narrowing cast below: 65558 would otherwise wrap to port 22.
    // Port 0 passes here, although normalize refuses it for new input.
    if (row.port < 0 || row.port > 65535)
        return std::unexpected(AppError::database());
    auto tags = TRY(tags_from_column(row.tags));
    auto auth_method = auth_method_from_name(row.auth_method);
    if (!auth_method)
        return std::unexpected(AppError::database());
    return Host{
        .id = std::move(row.id),
        .label = std::move(row.label),
        .address = std::move(row.address),
        .port = static_cast<std::uint16_t>(row.port),
        .username = std::move(row.username),
        .group_id = std::move(row.group_id),
        .tags = std::move(tags),
        .notes = std::move(row.notes),
        .auth_method = *auth_method,
        .key_id = std::move(row.key_id),
        .color = std::move(row.color),
        .proxy_jump_host_id = std::move(row.proxy_jump_host_id),
        .sort_order = row.sort_order,
        .created_at = row.created_at,
        .updated_at = row.updated_at,
        .last_used_at = row.last_used_at,
    };
}

namespace {

// The same text for a Host and for a row that host_from_row accepts (whose auth_method text is then
// the method's name); `write_tags` appends the tags' array, the row's `tags` are not read.
template <class WriteTags> void write_host(std::string& out, const HostRowView& host, WriteTags write_tags) {
    // Commas are part of the key texts, which works because id is always written first and absent
    // values are written as null instead of being left out.
    out += "{\"id\":";
    json::append_string(out, host.id);
    out += ",\"label\":";
    json::append_string(out, host.label);
    out += ",\"address\":";
    json::append_string(out, host.address);
    out += ",\"port\":";
    json::append_integer(out, host.port);
    out += ",\"username\":";
    json::append_string(out, host.username);
    out += ",\"groupId\":";
    json::append_optional_string(out, host.group_id);
    out += ",\"tags\":";
    write_tags(out);
    out += ",\"notes\":";
    json::append_optional_string(out, host.notes);
    out += ",\"authMethod\":";
    json::append_string(out, host.auth_method);
    out += ",\"keyId\":";
    json::append_optional_string(out, host.key_id);
    out += ",\"color\":";
    json::append_optional_string(out, host.color);
    out += ",\"proxyJumpHostId\":";
    json::append_optional_string(out, host.proxy_jump_host_id);
    out += ",\"sortOrder\":";
    json::append_integer(out, host.sort_order);
    out += ",\"createdAt\":";
    json::append_integer(out, host.created_at);
    out += ",\"updatedAt\":";
    json::append_integer(out, host.updated_at);
    out += ",\"lastUsedAt\":";
    if (host.last_used_at)
        json::append_integer(out, *host.last_used_at);
    else
        json::append_null(out);
    out.push_back('}');
}

// True for tags stored as the column writer stores them (a compact array of strings with no
// escapes, no control characters and valid UTF-8): they are already their own JSON form. Anything
// else goes through the JSON reader.
bool plain_tags(std::string_view stored) {
    // The size test also protects the substr below: a lone "[" would make size() - 2 wrap round to
    // a huge length.
    if (stored.size() < 2 || stored.front() != '[' || stored.back() != ']')
        return false;
    const std::string_view inner = stored.substr(1, stored.size() - 2);
    std::size_t at = 0;
    while (at < inner.size()) {
        // Each entry after the first needs a comma before it. For ["a","b"] the loop reads "a" at
        // 0 to 2, the comma at 3 and "b" from 4. A trailing comma moves at to the end, and the
        // quote check then refuses it.
        if (at > 0) {
            if (inner[at] != ',')
                return false;
            ++at;
        }
        if (at >= inner.size() || inner[at] != '"')
            return false;
        const std::size_t start = ++at;
        while (at < inner.size() && inner[at] != '"') {
            // Without the unsigned cast, bytes from 0x80 up could be negative where char is
            // signed, and would be refused as control characters. A backslash is refused because
            // the scan does not understand escapes and would take an escaped quote for the closing
            // one.
            const auto byte = static_cast<unsigned char>(inner[at]);
            if (byte < 0x20 || byte == '\\')
                return false;
            ++at;
        }
        // Reaching the end here means the closing quote is missing. That test must come first,
        // before the entry's bytes are checked.
        if (at >= inner.size() || !json::is_valid_utf8(inner.substr(start, at - start)))
            return false;
        ++at; // the closing quote
    }
    // An empty array gets here without entering the loop, so "[]" is plain as well.
    return true;
}

} // namespace

void append_json(std::string& out, const Host& host) {
    // The views borrow the host's own strings, so nothing is copied; they are used up before this
    // function returns, while the host is still alive.
    const HostRowView text{
        .id = host.id,
        .label = host.label,
        .address = host.address,
        .port = host.port,
        .username = host.username,
        .group_id = host.group_id,
        .tags = {}, // written from the host's list
        .notes = host.notes,
        .auth_method = auth_method_name(host.auth_method),
        .key_id = host.key_id,
        .color = host.color,
        .proxy_jump_host_id = host.proxy_jump_host_id,
        .sort_order = host.sort_order,
        .created_at = host.created_at,
        .updated_at = host.updated_at,
        .last_used_at = host.last_used_at,
    };
    write_host(out, text, [&](std::string& into) { json::append_string_array(into, host.tags); });
}

Result<void> append_row_json(std::string& out, const HostRowView& row) {
    // The checks of host_from_row, made before anything is written.
    if (row.port < 0 || row.port > 65535)
        return std::unexpected(AppError::database());
    if (!auth_method_from_name(row.auth_method))
        return std::unexpected(AppError::database());
    // Stays empty when the stored text can be copied as it is. Otherwise the tags are parsed now,
    // so that a failure returns before the buffer is touched; an array stored with spaces between
    // its entries, for example, is parsed and written again from the list.
    std::optional<std::vector<std::string>> parsed_tags;
    if (!plain_tags(row.tags))
        parsed_tags = TRY(tags_from_column(row.tags));
    write_host(out, row, [&](std::string& into) {
        if (parsed_tags)
            json::append_string_array(into, *parsed_tags);
        else
            into += row.tags;
    });
    return {};
}

void append_json(std::string& out, const std::vector<Host>& hosts) {
    // About 330 bytes per host with tags and times: one allocation for the usual catalogue.
    constexpr std::size_t usual_host_bytes = 384;
    // The reserve is an estimate, not a limit: 1000 hosts ask for 384002 bytes beyond the current
    // content, the last two being the brackets. Longer hosts just make the string grow again.
    out.reserve(out.size() + hosts.size() * usual_host_bytes + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_json(out, hosts[i]);
    }
    out.push_back(']');
}

} // namespace storage::models

// The assignment order is the key order of the output, and write_host repeats it by hand.
json::Record json::Codec<storage::models::Host>::encode(const storage::models::Host& host) {
    json::Record out = json::Record::object();
    out["id"] = host.id;
    out["label"] = host.label;
    out["address"] = host.address;
    out["port"] = host.port;
    out["username"] = host.username;
    out["groupId"] = json::encode(host.group_id);
    out["tags"] = json::encode(host.tags);
    out["notes"] = json::encode(host.notes);
    out["authMethod"] = json::encode(host.auth_method);
    out["keyId"] = json::encode(host.key_id);
    out["color"] = json::encode(host.color);
    out["proxyJumpHostId"] = json::encode(host.proxy_jump_host_id);
    out["sortOrder"] = host.sort_order;
    out["createdAt"] = host.created_at;
    out["updatedAt"] = host.updated_at;
    out["lastUsedAt"] = json::encode(host.last_used_at);
    return out;
}

// Decoding checks the shape of the input, not its meaning: blank texts, port 0 or a key method
// without a key are left for normalize to refuse.
std::expected<storage::models::HostInput, json::Error>
json::Codec<storage::models::HostInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "HostInput");
    storage::models::HostInput input;
    reader.field("label", input.label);
    reader.field("address", input.address);
    reader.field("port", input.port);
    reader.field("username", input.username);
    reader.optional_field("groupId", input.group_id);
    reader.defaulted_field("tags", input.tags);
    reader.optional_field("notes", input.notes);
    reader.field("authMethod", input.auth_method);
    reader.optional_field("keyId", input.key_id);
    reader.optional_field("color", input.color);
    reader.optional_field("proxyJumpHostId", input.proxy_jump_host_id);
    return reader.finish(std::move(input));
}
