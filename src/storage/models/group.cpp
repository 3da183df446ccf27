// Group cleaning and JSON forms.
#include "storage/models/group.h"

#include <utility>

#include "json/json.h"

namespace storage::models {

// Cleans a group's input and converts groups to and from JSON. A decoded GroupInput still holds
// the texts as they were sent; normalize works on a copy, so the caller's input stays unchanged,
// and it stops at the first failure.
Result<GroupInput> GroupInput::normalize() const {
    GroupInput clean = *this;
    clean.name = TRY(required_text(std::move(clean.name), "Group name"));
    clean.color = TRY(validate_color(std::move(clean.color)));
    return clean;
}

} // namespace storage::models

json::Record json::Codec<storage::models::Group>::encode(const storage::models::Group& group) {
    json::Record out = json::Record::object();
    out["id"] = group.id;
    out["name"] = group.name;
    out["color"] = json::encode(group.color);
    out["sortOrder"] = group.sort_order;
    out["createdAt"] = group.created_at;
    out["updatedAt"] = group.updated_at;
    return out;
}

std::expected<storage::models::GroupInput, json::Error>
json::Codec<storage::models::GroupInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "GroupInput");
    storage::models::GroupInput input;
    reader.field("name", input.name);
    // The reader gathers the fields first, and the outcome is known when finish returns, so finish
    // must stay the last call.
    reader.optional_field("color", input.color);
    return reader.finish(std::move(input));
}
