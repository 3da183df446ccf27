// Shared snippets: the organization's own list of named shell commands (table
// enterprise_shared_snippets), apart from the user's snippet catalogue.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::enterprise {

struct EnterpriseSharedSnippet {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::int64_t updated_at = 0;

    bool operator==(const EnterpriseSharedSnippet&) const = default;
};

// The whole snippet for a create or an update; a left-out description or tags list clears it.
struct EnterpriseSharedSnippetInput {
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;
};

// VALIDATION "Shared snippet name is required.", then "Shared snippet command is required.", when
// the trimmed text is empty.
Result<void> validate_shared_snippet_input(const EnterpriseSharedSnippetInput& input);

// Every shared snippet by name, ASCII case ignored.
runtime::Task<Result<std::vector<EnterpriseSharedSnippet>>> list_shared_snippets(std::shared_ptr<storage::Pool> pool);
// The snippet whose id is exactly this text; NOT_FOUND "Shared snippet was not found." otherwise.
runtime::Task<Result<EnterpriseSharedSnippet>> get_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id);
// Stores name and command trimmed, a blank description as none and the tags unchanged, under the id
// "esh-" and a new UUID; answers the row read back.
runtime::Task<Result<EnterpriseSharedSnippet>> create_shared_snippet(std::shared_ptr<storage::Pool> pool,
                                                                     EnterpriseSharedSnippetInput input);
// Replaces every column but the id, by the same rules as create; an invalid input is refused before
// the id is looked at.
runtime::Task<Result<EnterpriseSharedSnippet>>
update_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id, EnterpriseSharedSnippetInput input);
// NOT_FOUND "Shared snippet was not found." when no row has exactly this id.
runtime::Task<Result<void>> delete_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id);

} // namespace services::enterprise

// JSON forms, defined in shared_snippets.cpp.
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<services::enterprise::EnterpriseSharedSnippet> {
    static nlohmann::ordered_json encode(const services::enterprise::EnterpriseSharedSnippet& snippet);
};

template <> struct json::Codec<services::enterprise::EnterpriseSharedSnippetInput> {
    static std::expected<services::enterprise::EnterpriseSharedSnippetInput, json::Error>
    decode(const nlohmann::json& value);
};
