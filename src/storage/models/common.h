// Rules shared by the catalogue records: trimming, colours, tags, record ids, the tags column, the
// authentication method, and the password no stored URL may hold.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"

namespace storage::models {

// How a host authenticates; the names are the JSON values and the auth_method column texts.
enum class AuthMethod { Password, Key, Agent };

// "password", "key" or "agent".
std::string_view auth_method_name(AuthMethod method);
// The method whose name equals the text byte for byte (case matters).
std::optional<AuthMethod> auth_method_from_name(std::string_view text);

// The text without leading and trailing Unicode white space (the White_Space property).
std::string_view trim(std::string_view text);

// The text's words: the pieces between runs of Unicode white space, in order, none empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// The value without leading and trailing Unicode white space; absent when nothing remains.
std::optional<std::string> optional(std::optional<std::string> value);

// The value trimmed; VALIDATION "{label} is required." when nothing remains.
Result<std::string> required_text(std::string value, std::string_view label);

// True when the URL's userinfo (before an "@" between "//" and the next "/", "?" or "#") holds a
// ":", that is a password. A user name alone is no password. No URL a record keeps may hold one: it
// would sit in the database in clear and travel wherever the URL goes.
bool url_has_password(std::string_view url);

// Trimmed colour in upper case ("#A1B2C3"); absent stays absent. Anything but "#" and six hex
// digits is VALIDATION "Color must be a six-digit hexadecimal value.".
Result<std::optional<std::string>> validate_color(std::optional<std::string> value);

// Full Unicode lower-casing (the C library's C.UTF-8 tables; ASCII alone without them) with the
// two mappings that are not one-to-one: dotted capital I and a word-final capital sigma. Expects
// UTF-8.
std::string to_lower(std::string_view text);

// Full Unicode upper-casing: the one-to-one mappings of the same tables plus the unconditional
// mappings to several code points ("ß" becomes "SS", "ﬁ" "FI", Greek letters with an iota
// subscript the capital and "Ι"). Expects UTF-8.
std::string to_upper(std::string_view text);

// The tag rule: trim, drop blanks, sort stably by lower-case form, and drop each tag that repeats
// the last kept one when ASCII case is ignored (the form given first stays).
std::vector<std::string> normalize_tags(std::vector<std::string> tags);

// The tags column: the list as compact JSON array text, and back. A column text that is not a JSON
// array of strings is the database error.
std::string tags_to_column(const std::vector<std::string>& tags);
Result<std::vector<std::string>> tags_from_column(std::string_view text);

// "{prefix}_{nanoseconds since the epoch in lower-case hex}"; a time before the epoch counts as 0.
std::string record_id(std::string_view prefix, std::chrono::system_clock::time_point now);

// A random version-4 UUID in its canonical lower-case text form: the id of most other records
// (keys, sessions, terminals, known server keys, shared snippets, workspaces).
std::string new_uuid();

} // namespace storage::models

namespace storage::repositories::groups {

// The id of a new host ("host"), group ("group") or snippet ("snippet"), from the wall clock read
// now. Not unique by itself: two ids made in one nanosecond collide on the primary key.
std::string new_id(std::string_view prefix);

} // namespace storage::repositories::groups

// JSON form, defined in common.cpp so nlohmann's full header stays out of here. Decodes the exact
// name or an object {"<name>":null}; anything else names the value found and the three names.
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<storage::models::AuthMethod> {
    static std::expected<storage::models::AuthMethod, json::Error> decode(const nlohmann::json& value);
    static nlohmann::ordered_json encode(storage::models::AuthMethod method);
};
