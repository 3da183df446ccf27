// Snippet cleaning, row conversion and JSON forms.
#include "storage/models/snippet.h"

#include <utility>

#include "json/json.h"

namespace storage::models {

namespace {

// The limits count UTF-8 bytes, not characters.
constexpr std::size_t max_command_bytes = 10'000;
// Tested with a strict greater-than, so a name of exactly 80 bytes passes and one of 81 fails.
constexpr std::size_t max_name_bytes = 80;
constexpr std::size_t max_tags = 8;

} // namespace

// Works on a copy, so the caller's input stays as it was even when a check fails. The first
// failing check returns at once, which makes the order of the steps decide which message the user
// sees.
Result<SnippetInput> SnippetInput::normalize() const {
    SnippetInput clean = *this;
    // The returned text replaces the field before any size is tested, so the limits below apply to
    // the cleaned text and not to the raw input.
    clean.name = TRY(required_text(std::move(clean.name), "Snippet name"));
    clean.command = TRY(required_text(std::move(clean.command), "Snippet command"));
    if (clean.command.size() > max_command_bytes)
        return std::unexpected(AppError::validation("Keep snippet commands under 10,000 characters."));
    if (clean.name.size() > max_name_bytes)
        return std::unexpected(AppError::validation("Keep snippet names under 80 characters."));
    // Counted only after normalize_tags, because the limit is on the list that will be stored.
    clean.tags = normalize_tags(std::move(clean.tags));
    if (clean.tags.size() > max_tags)
        return std::unexpected(AppError::validation("Use at most eight tags per snippet."));
    clean.description = optional(std::move(clean.description));
    return clean;
}

// The tags are parsed before any field is moved out of the row, so a bad tags column ends the
// conversion early.
Result<Snippet> snippet_from_row(SnippetRow row) {
    auto tags = TRY(tags_from_column(row.tags));
    return Snippet{
        .id = std::move(row.id),
        .name = std::move(row.name),
        .command = std::move(row.command),
        .description = std::move(row.description),
        .tags = std::move(tags),
        .sort_order = row.sort_order,
        .created_at = row.created_at,
        .updated_at = row.updated_at,
    };
}

} // namespace storage::models

// The record keeps insertion order, so the order of these assignments is the key order of the
// output.
json::Record json::Codec<storage::models::Snippet>::encode(const storage::models::Snippet& snippet) {
    json::Record out = json::Record::object();
    out["id"] = snippet.id;
    out["name"] = snippet.name;
    out["command"] = snippet.command;
    out["description"] = json::encode(snippet.description);
    out["tags"] = json::encode(snippet.tags);
    out["sortOrder"] = snippet.sort_order;
    out["createdAt"] = snippet.created_at;
    out["updatedAt"] = snippet.updated_at;
    return out;
}

// The reader calls are not checked one by one; finish gives either the filled input or the error.
// Limits are not tested here, that is left to normalize.
std::expected<storage::models::SnippetInput, json::Error>
json::Codec<storage::models::SnippetInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "SnippetInput");
    storage::models::SnippetInput input;
    reader.field("name", input.name);
    reader.field("command", input.command);
    reader.optional_field("description", input.description);
    reader.defaulted_field("tags", input.tags);
    return reader.finish(std::move(input));
}
