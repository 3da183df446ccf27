// The values of MCP servers' environment variables, kept in the secret store under
// "mcp:<server id>:env:<name>". Every function blocks on the secret store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "error/result.h"

namespace services::keyring {
class KeyringService;
}

namespace services::mcp::secrets {

// Stores the trimmed value under the trimmed name. VALIDATION "Environment variable name is
// required." (tested first) or "Environment variable value is required."; the store's KEYCHAIN errors.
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
