// List columns stored as JSON arrays of texts.
#include "storage/models/list_column.h"

#include "json/json.h"

namespace storage::models {

std::string list_to_column(const std::vector<std::string>& values) {
    return json::write(json::encode(values));
}

std::vector<std::string> list_from_column(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed)
        return {};
    auto list = json::decode<std::vector<std::string>>(*parsed);
    if (!list)
        return {};
    return std::move(*list);
}

} // namespace storage::models
