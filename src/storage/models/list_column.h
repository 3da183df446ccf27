// List columns: a list of texts stored as a JSON array (the organization record, shared snippets,
// MCP server records).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace storage::models {

// The list as compact JSON array text, entries unchanged and in order.
std::string list_to_column(const std::vector<std::string>& values);

// The stored list; a text that is not a JSON array of strings reads as empty, without error.
std::vector<std::string> list_from_column(std::string_view text);

} // namespace storage::models
