// Group: a named, coloured section of the host list, its input and its row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/models/common.h"

namespace storage::models {

struct Group {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Group&) const = default;
};

// A groups row holds nothing the table does not already check, so it converts field for field.
using GroupRow = Group;

struct GroupInput {
    std::string name;
    std::optional<std::string> color;

    // The cleaned copy: the name trimmed ("Group name is required." when blank), then the colour.
    Result<GroupInput> normalize() const;

    bool operator==(const GroupInput&) const = default;
};

} // namespace storage::models

// JSON forms, defined in group.cpp.
template <> struct json::Codec<storage::models::Group> {
    static nlohmann::ordered_json encode(const storage::models::Group& group);
};

template <> struct json::Codec<storage::models::GroupInput> {
    static std::expected<storage::models::GroupInput, json::Error> decode(const nlohmann::json& value);
};
