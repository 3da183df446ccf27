// The values of MCP servers' environment variables, kept in the secret store under
// "mcp:<server id>:env:<name>". Every function blocks on the secret store.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::keyring {
class KeyringService;
}

namespace services::mcp::secrets {

// The longest value stored. The secret store splits a value into items of 2,400 bytes and a huge
// one takes it minutes.
inline constexpr std::size_t env_value_max_bytes = 16 * 1024;

// The checks of a name and value to store, in this order, before anything is looked up: VALIDATION
// "Environment variable name is required.", "Environment variable value is required." (each
// blank after trimming), "Keep the environment variable value under 16 KiB." (the trimmed value
// longer than env_value_max_bytes).
Result<void> check_env_secret(std::string_view name, std::string_view value);

// Stores the trimmed value under the trimmed name after check_env_secret; the store's KEYCHAIN
// errors.
Result<void> store_env_secret(keyring::KeyringService& secret_store, const std::string& server_id,
                              const std::string& name, const std::string& value);
// Deletes the value of the trimmed name; a name without a value is no error.
Result<void> delete_env_secret(keyring::KeyringService& secret_store, const std::string& server_id,
                               const std::string& name);
// The readable UTF-8 values of the listed names (trimmed; blank ones skipped); a name whose value
// is missing or unreadable is left out. Never fails.
std::map<std::string, std::string> load_env_for_server(keyring::KeyringService& secret_store,
                                                       const std::string& server_id,
                                                       const std::vector<std::string>& names);

} // namespace services::mcp::secrets
