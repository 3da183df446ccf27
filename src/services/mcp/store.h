// The MCP server registry (table mcp_servers): the records' reads and writes, after the checks of
// server_input.h. Every operation runs on the database pool; failures are AppErrors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/mcp/model.h"
#include "services/mcp/server_input.h"

namespace storage {
class Pool;
}

namespace services::mcp::store {

// Every record by name, ignoring case. List columns that do not read as arrays of strings read as [].
runtime::Task<Result<std::vector<model::McpServer>>> list_servers(std::shared_ptr<storage::Pool> pool);
// NOT_FOUND "MCP server was not found." for an unknown id (compared exactly).
runtime::Task<Result<model::McpServer>> get_server(std::shared_ptr<storage::Pool> pool, std::string id);
runtime::Task<Result<model::McpServer>> create_server(std::shared_ptr<storage::Pool> pool,
                                                      model::McpServerInput input);
// Replaces every field from the input (validated before the id is looked at).
runtime::Task<Result<model::McpServer>> update_server(std::shared_ptr<storage::Pool> pool, std::string id,
                                                      model::McpServerInput input);
// Adds the trimmed name to envKeys unless it is listed already (then the record is answered
// unchanged, updatedAt included).
runtime::Task<Result<model::McpServer>> append_env_key(std::shared_ptr<storage::Pool> pool, std::string id,
                                                       std::string name);
// NOT_FOUND "MCP server was not found." when no row was deleted.
runtime::Task<Result<void>> delete_server(std::shared_ptr<storage::Pool> pool, std::string id);
// The outcome of a connection attempt: no error sets lastConnectedAt and clears lastError; an
// error sets lastError and clears lastConnectedAt; updatedAt either way. An unknown id changes nothing.
runtime::Task<Result<void>> record_connection(std::shared_ptr<storage::Pool> pool, std::string id,
                                              std::optional<std::string> error);

} // namespace services::mcp::store
