/*
 * Turns toolkit manifest JSON into typed records and writes those records back as JSON. Reading
 * goes through one path: read_text parses the text together with a list of the keys it repeats,
 * then hands the root object to a reader function, which pulls its keys through RecordFields and
 * opens nested objects the same way. Any refusal below travels up as an empty optional and becomes
 * one general error. Limits and blank fields are a separate step, validate, which reading from a
 * folder runs after the parse. The append functions mirror the readers key by key, so the two
 * sides must change together.
 */
#include "services/toolkit/manifest.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/text_writer.h"
#include "json/utf8.h"
#include "services/resources/files.h"
#include "storage/models/common.h"

namespace services::toolkit::manifest {
namespace {

using json::Value;

// What one toolkit may add to the user's snippet list and the AI panel's prompts.
constexpr std::size_t max_snippets = 128;
// Both limits are inclusive: validate accepts 64 prompts and refuses 65. Its messages spell the
// numbers out, so they must be changed along with these constants.
constexpr std::size_t max_prompts = 64;

// The UTF-8 form of U+FEFF. It is valid UTF-8, so the encoding check in read_manifest_from_dir
// lets it through and read_text has to look for it.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The single answer for each way read_text can refuse: bad syntax, a wrong type, a missing key or
// a repeated one. The text does not tell which key was at fault.
AppError invalid_manifest() { return AppError::validation("Toolkit manifest.json is invalid."); }

bool is_blank(std::string_view text) { return storage::models::trim(text).empty(); }

// The known keys of one record object, each read by its rule: a reader answers false for a value
// of the wrong type, a missing required key or a known key that the object gives twice. Keys no
// reader asks about are never looked at, whatever they hold and however often they come.
class RecordFields {
public:
    // `place` is the object's JSON pointer in the text, as json::RepeatedKey names it.
    RecordFields(const Value& object, std::string place, std::span<const json::RepeatedKey> repeats)
        : m_object(object), m_place(std::move(place)), m_repeats(repeats) {}

    // For a required string. Null is refused as a wrong type, but an empty string passes; blank
    // values are left to validate.
    bool text(std::string_view key, std::string& out) {
        const Value* value = find(key);
        if (!value || !value->is_string())
            return false;
        out = value->get<std::string>();
        return true;
    }

    // Absent and null are none.
    bool nullable_text(std::string_view key, std::optional<std::string>& out) {
        // Cleared first, so that the early success for an absent or null key cannot leave an older
        // value in place.
        out.reset();
        const Value* value = nullptr;
        if (!find_optional(key, value))
            return false;
        if (!value || value->is_null())
            return true;
        if (!value->is_string())
            return false;
        out = value->get<std::string>();
        return true;
    }

    // Absent leaves `out` at its default.
    bool defaulted_text(std::string_view key, std::string& out) { return defaulted(key, out, &Value::is_string); }
    // Only absence keeps the default: an explicit null is not a boolean and refuses the record,
    // unlike in nullable_text.
    bool flag(std::string_view key, bool& out) { return defaulted(key, out, &Value::is_boolean); }

    // Absent is an empty list.
    bool texts(std::string_view key, std::vector<std::string>& out) {
        // Elements are appended, so `out` has to arrive empty. After a refusal it may hold the
        // elements read so far, which does no harm because the readers then discard the whole
        // record.
        const Value* value = nullptr;
        if (!find_optional(key, value))
            return false;
        if (!value)
            return true;
        if (!value->is_array())
            return false;
        for (const Value& element : *value) {
            if (!element.is_string())
                return false;
            out.push_back(element.get<std::string>());
        }
        return true;
    }

    // Absent is an empty list; each element is a record read by `read_element`.
    template <class T, class ReadElement>
    bool records(std::string_view key, std::vector<T>& out, ReadElement read_element) {
        const Value* value = nullptr;
        if (!find_optional(key, value))
            return false;
        if (!value)
            return true;
        if (!value->is_array())
            return false;
        // Built to match the pointers in m_repeats: the third snippet of a manifest is read at
        // "/contributes/snippets/2", since "/contributes" is the parent's place and indexes count
        // from zero.
        const std::string list_place = child_place(key);
        for (std::size_t i = 0; i < value->size(); ++i) {
            // An element that is not an object makes open answer nullopt, which the element reader
            // turns into a refusal. One bad element therefore refuses the entire list.
            auto element = read_element(RecordFields::open((*value)[i], list_place + "/" + std::to_string(i), m_repeats));
            if (!element)
                return false;
            out.push_back(std::move(*element));
        }
        return true;
    }

    // A required nested record read by `read_record`.
    template <class T, class ReadRecord>
    bool record(std::string_view key, T& out, ReadRecord read_record) {
        // A null value is found here but refused by open, so the key must hold an object, though
        // that object may be empty when its reader requires nothing.
        const Value* value = find(key);
        if (!value)
            return false;
        auto nested = read_record(RecordFields::open(*value, child_place(key), m_repeats));
        if (!nested)
            return false;
        out = std::move(*nested);
        return true;
    }

    // The fields of `value` when it is an object; a record given as an array of its values (or
    // anything else) is refused.
    static std::optional<RecordFields> open(const Value& value, std::string place,
                                            std::span<const json::RepeatedKey> repeats) {
        if (!value.is_object())
            return std::nullopt;
        return RecordFields(value, std::move(place), repeats);
    }

private:
    // Absent leaves `out` as it is; a value must be of the type `is_type` tests for.
    template <class T>
    bool defaulted(std::string_view key, T& out, bool (Value::*is_type)() const noexcept) {
        const Value* value = nullptr;
        if (!find_optional(key, value))
            return false;
        if (!value)
            return true;
        if (!(value->*is_type)())
            return false;
        // The type was tested just above, so get is asked only for what the value holds.
        out = value->get<T>();
        return true;
    }

    // The value of a required key; nullptr when it is absent or repeated.
    const Value* find(std::string_view key) {
        // Absent and repeated both become nullptr, which suits required keys because either one
        // refuses the record. Optional keys call find_optional directly to tell the two apart.
        const Value* value = nullptr;
        if (!find_optional(key, value))
            return nullptr;
        return value;
    }

    // False when the key is repeated; otherwise `out` is its value or nullptr when absent.
    bool find_optional(std::string_view key, const Value*& out) const {
        // Tested before the lookup: a key given twice is refused rather than quietly settled in
        // favour of one of its values. `out` is not assigned in that case.
        if (is_repeated(key))
            return false;
        const auto found = m_object.find(key);
        // The pointer leads into m_object and is good only while the parsed document lives.
        out = found == m_object.end() ? nullptr : &*found;
        return true;
    }

    bool is_repeated(std::string_view key) const {
        // Both the key and the object must match. "id" given twice in "/contributes/snippets/0"
        // refuses that snippet's "id", while the "id" at "/contributes/snippets/1" is not counted
        // as repeated.
        return std::ranges::any_of(m_repeats, [&](const json::RepeatedKey& repeat) {
            return repeat.key == key && repeat.object == m_place;
        });
    }

    // Known keys hold neither "~" nor "/", so they need no escaping in a JSON pointer.
    std::string child_place(std::string_view key) const { return m_place + "/" + std::string(key); }

    // This reference and the span below are borrowed from the parse result held in read_text, so a
    // RecordFields must not be kept beyond that call. The readers copy out what they need.
    const Value& m_object;
    std::string m_place;
    std::span<const json::RepeatedKey> m_repeats;
};

using Fields = std::optional<RecordFields>;

// No flag is required: an empty object is accepted and leaves each permission at the default its
// struct gives it.
std::optional<ToolkitPermissions> read_permissions(Fields fields) {
    ToolkitPermissions permissions;
    // The test of `fields` has to come first; it short-circuits the rest, which dereference it.
    // The other readers rely on the same order.
    if (!fields || !fields->flag("snippets", permissions.snippets) || !fields->flag("prompts", permissions.prompts) ||
        !fields->flag("tools", permissions.tools) || !fields->flag("network", permissions.network) ||
        !fields->flag("mcpRecipes", permissions.mcp_recipes))
        return std::nullopt;
    return permissions;
}

// Description and tags may be left out; id, name and command must be present as strings.
std::optional<ToolkitSnippet> read_snippet(Fields fields) {
    ToolkitSnippet snippet;
    if (!fields || !fields->text("id", snippet.id) || !fields->text("name", snippet.name) ||
        !fields->text("command", snippet.command) || !fields->nullable_text("description", snippet.description) ||
        !fields->texts("tags", snippet.tags))
        return std::nullopt;
    return snippet;
}

// All four keys are required. The mode is taken as any string and not compared with a list of
// known ones.
std::optional<ToolkitPrompt> read_prompt(Fields fields) {
    ToolkitPrompt prompt;
    if (!fields || !fields->text("id", prompt.id) || !fields->text("label", prompt.label) ||
        !fields->text("mode", prompt.mode) || !fields->text("text", prompt.text))
        return std::nullopt;
    return prompt;
}

// Without "riskClass" the tool keeps the default of its struct; a given value may be any string.
std::optional<ToolkitToolDecl> read_tool(Fields fields) {
    ToolkitToolDecl tool;
    if (!fields || !fields->text("id", tool.id) || !fields->text("name", tool.name) ||
        !fields->text("description", tool.description) || !fields->defaulted_text("riskClass", tool.risk_class))
        return std::nullopt;
    return tool;
}

// Each list may be missing, so an empty object reads as a toolkit that contributes nothing.
std::optional<ToolkitContributes> read_contributes(Fields fields) {
    ToolkitContributes contributes;
    if (!fields || !fields->records("snippets", contributes.snippets, read_snippet) ||
        !fields->records("prompts", contributes.prompts, read_prompt) ||
        !fields->records("tools", contributes.tools, read_tool))
        return std::nullopt;
    return contributes;
}

// Both nested objects are required even when empty. The least that reads is
// {"id":"a","name":"b","version":"1","author":"c","permissions":{},"contributes":{}}, which leaves
// the signature unset.
std::optional<ToolkitManifest> read_manifest(Fields fields) {
    ToolkitManifest manifest;
    if (!fields || !fields->text("id", manifest.id) || !fields->text("name", manifest.name) ||
        !fields->text("version", manifest.version) || !fields->text("author", manifest.author) ||
        !fields->record("permissions", manifest.permissions, read_permissions) ||
        !fields->record("contributes", manifest.contributes, read_contributes) ||
        !fields->nullable_text("signature", manifest.signature))
        return std::nullopt;
    return manifest;
}

// One JSON text holding one record, read by the reading rules. json::parse would skip a leading
// byte-order mark, which these rules refuse.
template <class T>
Result<T> read_text(std::string_view text, std::optional<T> (*read_record)(Fields)) {
    if (text.starts_with(byte_order_mark))
        return std::unexpected(invalid_manifest());
    // The repeats are needed beside the value because a lookup by key yields one entry and could
    // not show that the text gave two. `parsed` must stay alive until the reader returns.
    const auto parsed = json::parse_reporting_repeats(text);
    if (!parsed)
        return std::unexpected(invalid_manifest());
    // The empty place is the JSON pointer of the whole document, so child places start with a
    // slash, as in "/permissions". A root that is not an object is refused by the reader.
    auto record = read_record(RecordFields::open(parsed->value, "", parsed->repeated_keys));
    if (!record)
        return std::unexpected(invalid_manifest());
    return std::move(*record);
}

// Writes each flag, false ones included, so the text does not depend on the defaults when it is
// read again. Names and braces are literal, and the key names must equal those in
// read_permissions.
void append_permissions(std::string& out, const ToolkitPermissions& permissions) {
    out += "{\"snippets\":";
    json::append_bool(out, permissions.snippets);
    out += ",\"prompts\":";
    json::append_bool(out, permissions.prompts);
    out += ",\"tools\":";
    json::append_bool(out, permissions.tools);
    out += ",\"network\":";
    json::append_bool(out, permissions.network);
    out += ",\"mcpRecipes\":";
    json::append_bool(out, permissions.mcp_recipes);
    out += '}';
}

// Strings go through the json helpers, never straight into `out`, because a command may hold
// quotes or backslashes that need escaping. The description key is written even when there is no
// description.
void append_snippet(std::string& out, const ToolkitSnippet& snippet) {
    out += "{\"id\":";
    json::append_string(out, snippet.id);
    out += ",\"name\":";
    json::append_string(out, snippet.name);
    out += ",\"command\":";
    json::append_string(out, snippet.command);
    out += ",\"description\":";
    json::append_optional_string(out, snippet.description);
    out += ",\"tags\":";
    json::append_string_array(out, snippet.tags);
    out += "}";
}

void append_prompt(std::string& out, const ToolkitPrompt& prompt) {
    out += "{\"id\":";
    json::append_string(out, prompt.id);
    out += ",\"label\":";
    json::append_string(out, prompt.label);
    out += ",\"mode\":";
    json::append_string(out, prompt.mode);
    out += ",\"text\":";
    json::append_string(out, prompt.text);
    out += '}';
}

void append_tool(std::string& out, const ToolkitToolDecl& tool) {
    out += "{\"id\":";
    json::append_string(out, tool.id);
    out += ",\"name\":";
    json::append_string(out, tool.name);
    out += ",\"description\":";
    json::append_string(out, tool.description);
    out += ",\"riskClass\":";
    json::append_string(out, tool.risk_class);
    out += '}';
}

// The comma goes before each element but the first, so two elements give [a,b] and an empty list
// gives [].
template <class T, class AppendElement>
void append_list(std::string& out, const std::vector<T>& elements, AppendElement append_element) {
    out += '[';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += ',';
        append_element(out, elements[i]);
    }
    out += ']';
}

// The three lists are written even when empty, under the keys read_contributes asks for.
void append_contributes(std::string& out, const ToolkitContributes& contributes) {
    out += "{\"snippets\":";
    append_list(out, contributes.snippets, append_snippet);
    out += ",\"prompts\":";
    append_list(out, contributes.prompts, append_prompt);
    out += ",\"tools\":";
    append_list(out, contributes.tools, append_tool);
    out += '}';
}

} // namespace

std::string_view default_read_risk() { return "read"; }

// Answers the first failure in the order below, so a manifest with several faults reports one at a
// time. Whether the permissions cover the contributions is not tested here; the loader's
// check_permissions does that.
Result<void> ToolkitManifest::validate() const {
    if (is_blank(id))
        return std::unexpected(AppError::validation("Toolkit id is required."));
    if (is_blank(name))
        return std::unexpected(AppError::validation("Toolkit name is required."));
    if (is_blank(version))
        return std::unexpected(AppError::validation("Toolkit version is required."));
    if (contributes.snippets.size() > max_snippets)
        return std::unexpected(AppError::validation("Toolkit may include at most 128 snippets."));
    if (contributes.prompts.size() > max_prompts)
        return std::unexpected(AppError::validation("Toolkit may include at most 64 prompts."));
    // An empty list counts as complete, so a toolkit without snippets passes.
    const bool every_snippet_complete = std::ranges::none_of(contributes.snippets, [](const ToolkitSnippet& snippet) {
        return is_blank(snippet.name) || is_blank(snippet.command);
    });
    if (!every_snippet_complete)
        return std::unexpected(AppError::validation("Each toolkit snippet needs a name and command."));
    return {};
}

// Checks shape only: a manifest with a blank id or 200 snippets parses, and it takes validate to
// refuse it.
Result<ToolkitManifest> parse_manifest(std::string_view text) { return read_text(text, read_manifest); }

Result<ToolkitPermissions> parse_permissions(std::string_view text) { return read_text(text, read_permissions); }

Result<ToolkitContributes> parse_contributes(std::string_view text) { return read_text(text, read_contributes); }

Result<ToolkitManifest> read_manifest_from_dir(const std::filesystem::path& folder) {
    const auto text = resources::read_whole_file(folder / "manifest.json");
    // A file that cannot be read and one that is not valid UTF-8 get the same refusal, before the
    // parser sees the text.
    if (!text || !json::is_valid_utf8(*text))
        return std::unexpected(AppError::validation("manifest.json was not found in the toolkit directory."));
    auto manifest = TRY(parse_manifest(*text));
    // Runs on the parsed record, so an error of shape is reported ahead of a blank field or an
    // exceeded limit.
    TRY(manifest.validate());
    return manifest;
}

std::string write_permissions(const ToolkitPermissions& permissions) {
    std::string out;
    append_permissions(out, permissions);
    return out;
}

std::string write_contributes(const ToolkitContributes& contributes) {
    std::string out;
    append_contributes(out, contributes);
    return out;
}

// Writes only the fields the record holds. Keys the readers ignored are gone, so the result can
// differ from the manifest.json it was read from.
std::string write_manifest(const ToolkitManifest& manifest) {
    std::string out = "{\"id\":";
    json::append_string(out, manifest.id);
    out += ",\"name\":";
    json::append_string(out, manifest.name);
    out += ",\"version\":";
    json::append_string(out, manifest.version);
    out += ",\"author\":";
    json::append_string(out, manifest.author);
    out += ",\"permissions\":";
    append_permissions(out, manifest.permissions);
    out += ",\"contributes\":";
    append_contributes(out, manifest.contributes);
    out += ",\"signature\":";
    json::append_optional_string(out, manifest.signature);
    out += '}';
    return out;
}

} // namespace services::toolkit::manifest
