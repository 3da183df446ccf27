// Host: a saved server, the input that creates or replaces one, and the row it is read from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/models/common.h"

namespace storage::models {

struct Host {
    std::string id;
    std::string label;
    std::string address;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> group_id;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    AuthMethod auth_method = AuthMethod::Password;
    std::optional<std::string> key_id;
    std::optional<std::string> color;
    std::optional<std::string> proxy_jump_host_id;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_used_at;

    bool operator==(const Host&) const = default;
};

// The columns of a hosts row as stored; host_from_row checks what the table cannot. `Text` is
// std::string for a row kept, std::string_view for one read in place from its statement.
template <class Text> struct BasicHostRow {
    Text id;
    Text label;
    Text address;
    std::int64_t port = 0;
    Text username;
    std::optional<Text> group_id;
    Text tags;
    std::optional<Text> notes;
    Text auth_method;
    std::optional<Text> key_id;
    std::optional<Text> color;
    std::optional<Text> proxy_jump_host_id;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_used_at;
};
using HostRow = BasicHostRow<std::string>;
using HostRowView = BasicHostRow<std::string_view>;

// The host as the user interface sends it for a create or an update.
struct HostInput {
    std::string label;
    std::string address;
    std::uint16_t port = 0;
    std::string username;
    std::optional<std::string> group_id;
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    AuthMethod auth_method = AuthMethod::Password;
    std::optional<std::string> key_id;
    std::optional<std::string> color;
    std::optional<std::string> proxy_jump_host_id;

    // The cleaned copy, or the first VALIDATION failure in field order (label, address, username,
    // port, key, then colour). Reads neither the database nor the clock.
    Result<HostInput> normalize() const;

    bool operator==(const HostInput&) const = default;
};

// A port outside 0..65535, tags that are not a JSON array of strings or an unknown auth_method
// text is the database error (nothing is logged).
Result<Host> host_from_row(HostRow row);

// Appends the host's JSON form, the same text json::write gives for its codec's record, written
// straight into the buffer: a catalogue of thousands of hosts is answered without a tree of
// values built, copied and freed first.
void append_json(std::string& out, const Host& host);
// A JSON array of the hosts' forms, in order.
void append_json(std::string& out, const std::vector<Host>& hosts);
// Appends the JSON form of the host the row holds, without building the Host: byte for byte
// append_json(host_from_row(row)), and the same database error, with nothing written, for a row
// host_from_row refuses.
Result<void> append_row_json(std::string& out, const HostRowView& row);

} // namespace storage::models

// JSON forms, defined in host.cpp: a Host is written with every key in lower camel case; a
// HostInput is read strictly (a missing tags key is an empty list, other optional keys absent).
template <> struct json::Codec<storage::models::Host> {
    static nlohmann::ordered_json encode(const storage::models::Host& host);
};

template <> struct json::Codec<storage::models::HostInput> {
    static std::expected<storage::models::HostInput, json::Error> decode(const nlohmann::json& value);
};
