// MCP environment secrets over the secret-store service; the caller runs these on the blocking pool.
#include "services/mcp/secrets.h"

#include "json/utf8.h"
#include "services/keyring/keyring_service.h"
#include "storage/models/common.h"

namespace services::mcp::secrets {

namespace {

// The server id as given, the name already trimmed.
keyring::KeyringKey env_key_address(const std::string& server_id, std::string_view name) {
    // Server "s1" and name "API_KEY" give "mcp:s1:env:API_KEY". Storing, deleting and loading all
    // build the key here, so changing the format would leave values already stored under the old
    // key out of reach.
    return {std::string(keyring::service_name), "mcp:" + server_id + ":env:" + std::string(name)};
}

} // namespace

Result<void> check_env_secret(std::string_view name, std::string_view value) {
    if (storage::models::trim(name).empty())
        return std::unexpected(AppError::validation("Environment variable name is required."));
    const std::string_view trimmed_value = storage::models::trim(value);
    if (trimmed_value.empty())
        return std::unexpected(AppError::validation("Environment variable value is required."));
    // The limit counts bytes after trimming, not characters: 16,384 bytes pass and 16,385 do not.
    if (trimmed_value.size() > env_value_max_bytes)
        return std::unexpected(AppError::validation("Keep the environment variable value under 16 KiB."));
    return {};
}

Result<void> store_env_secret(keyring::KeyringService& secret_store, const std::string& server_id,
                              const std::string& name, const std::string& value) {
    TRY(check_env_secret(name, value));
    // Checks and storage both work on the trimmed text, so surrounding blanks are neither counted
    // nor kept.
    return secret_store.set(env_key_address(server_id, storage::models::trim(name)), storage::models::trim(value));
}

Result<void> delete_env_secret(keyring::KeyringService& secret_store, const std::string& server_id,
                               const std::string& name) {
    // The name is trimmed as it was when stored; otherwise " API_KEY" would address a different
    // entry. No check for a blank name is made here.
    return secret_store.remove(env_key_address(server_id, storage::models::trim(name)));
}

std::map<std::string, std::string> load_env_for_server(keyring::KeyringService& secret_store,
                                                       const std::string& server_id,
                                                       const std::vector<std::string>& names) {
    std::map<std::string, std::string> values;
    for (const std::string& listed : names) {
        const std::string_view name = storage::models::trim(listed);
        if (name.empty())
            continue;
        auto stored = secret_store.get(env_key_address(server_id, name));
        // A failed lookup and a value that is not UTF-8 are both passed over, so one bad entry
        // does not cost the server its other variables. The caller learns of it only by the name
        // missing from the map.
        if (!stored || !json::is_valid_utf8(*stored))
            continue;
        // Names that are equal after trimming share one entry, and the later lookup wins.
        values.insert_or_assign(std::string(name), std::move(*stored));
    }
    return values;
}

} // namespace services::mcp::secrets
