// McpBridge: the one way the backend reaches MCP servers. Every operation that talks to a server
// starts a fresh client for it, does one exchange and ends the client; around that the bridge
// applies the tool policy (qualified names, risk, allow-list), gates tool calls and redacts their
// output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/task.h"
#include "services/mcp/messages.h"
#include "services/mcp/model.h"
#include "services/mcp/transport.h"

namespace storage {
class Pool;
}
namespace services::keyring {
class KeyringService;
}

namespace services::mcp::bridge {

// Made once by the setup hook and shared by the MCP commands and the assistant. Holds no clients:
// any number of operations may run at once, each with its own client (and process).
class McpBridge {
public:
    McpBridge(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
              Limits limits = {})
        : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_limits(limits) {}

    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    // Null when the program runs without a secret store.
    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }
    const Limits& limits() const { return m_limits; }

    // The rewrites of a server record. Each holds the record lock from its first read to its last
    // write, so two of them never lose each other's names; the secret-store calls run on the
    // blocking pool. NOT_FOUND "MCP server was not found." for an unknown id.
    //
    // Validates the input, deletes the values of the names the new list no longer holds (trimmed;
    // the first failure stops with the record unchanged), then rewrites the record.
    runtime::Task<Result<model::McpServer>> update_server(std::string id, model::McpServerInput input);
    // Deletes the values of every listed name (the first failure stops with the record kept), then
    // the record.
    runtime::Task<Result<void>> delete_server(std::string id);
    // Stores the value under the name and lists the name on the record once: SETUP "Keyring is not
    // initialised." without a secret store, the VALIDATION refusals of secrets::check_env_secret (a
    // blank name or value, a value over 16 KiB), then NOT_FOUND. Answers the record.
    runtime::Task<Result<model::McpServer>> set_env_key(std::string server_id, std::string key, std::string value);
    // Deletes the value under the name, whether or not the server or the value exists; the name stays
    // listed. SETUP "Keyring is not initialised." without a secret store.
    runtime::Task<Result<void>> clear_env_key(std::string server_id, std::string key);

    // A new client for the record, not yet initialised.
    runtime::Task<Result<transport::McpClientHandle>> spawn_client(model::McpServer server);
    // Start, initialize, tools/list, shutdown: the server's tools in its order.
    runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> connect_and_list(model::McpServer server);
    // The tools with their qualified names, risk, approval flags and allow-list verdicts.
    static std::vector<model::McpToolInfo> decorate_tools(const model::McpServer& server,
                                                          std::vector<stdio_client::DiscoveredTool> tools);
    // The allowed tools of every enabled server, servers one after another in name order; a server
    // that fails is left out. Fails only when the records cannot be read.
    runtime::Task<Result<std::vector<model::McpToolInfo>>> list_allowed_tools();
    // Lists one server whether enabled or not and records the outcome on its record.
    runtime::Task<Result<model::McpTestResult>> discover_tools(std::string server_id);
    // The gate (enabled, allow-list, approval for tools that need it), then the call; the output
    // formatted and redacted. `on_call_sent` runs once the tools/call request is about to be sent
    // (after the gate, the start and the handshake succeeded).
    runtime::Task<Result<model::McpCallResult>> call_tool(std::string server_id, std::string tool_name,
                                                          nlohmann::json arguments, bool approved,
                                                          std::function<void()> on_call_sent = {});
    // Runs an enabled, allowed read tool named by its qualified name; nothing when it may not run
    // this way. VALIDATION "Invalid MCP tool name." for a name that does not parse.
    runtime::Task<Result<std::optional<model::McpCallResult>>> call_qualified_read_tool(std::string qualified_name,
                                                                                        nlohmann::json arguments);

    // The assistant's catalogue of the tools.
    static std::string format_tool_catalog(const std::vector<model::McpToolInfo>& tools);

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    Limits m_limits;
    // Serialises the record rewrites above. Not re-entrant; nothing else is locked while it is held.
    runtime::AsyncMutex m_record_lock;
};

// The text of a tools/call result: its content items' texts (or their JSON) one per line, else
// the whole result's compact JSON.
std::string format_tool_result(const nlohmann::json& result);

} // namespace services::mcp::bridge
