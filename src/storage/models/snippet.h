// Snippet: a saved shell command, the input that creates or replaces one, and the row it is read
// from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/models/common.h"

namespace storage::models {

struct Snippet {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Snippet&) const = default;
};

// The columns of a snippets row as stored; snippet_from_row checks what the table cannot.
struct SnippetRow {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::string tags;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// The snippet as the user interface (or a toolkit) gives it for a create or an update.
struct SnippetInput {
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;

    // The cleaned copy, or the first VALIDATION failure: name and command required, the command
    // at most 10,000 bytes, then the name at most 80 bytes, then at most eight tags after the tag
    // rule. Reads neither the database nor the clock.
    Result<SnippetInput> normalize() const;

    bool operator==(const SnippetInput&) const = default;
};

// Tags that are not a JSON array of strings are the database error (nothing is logged).
Result<Snippet> snippet_from_row(SnippetRow row);

} // namespace storage::models

// JSON forms, defined in snippet.cpp: a Snippet is written with every key in lower camel case; a
// SnippetInput is read strictly (a missing tags key is an empty list, a missing description absent).
template <> struct json::Codec<storage::models::Snippet> {
    static nlohmann::ordered_json encode(const storage::models::Snippet& snippet);
};

template <> struct json::Codec<storage::models::SnippetInput> {
    static std::expected<storage::models::SnippetInput, json::Error> decode(const nlohmann::json& value);
};
