// One live MCP client of either transport, for exactly one exchange: initialize, one operation,
// then shutdown (or drop it after a failure).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/mcp/http_client.h"
#include "services/mcp/messages.h"
#include "services/mcp/model.h"
#include "services/mcp/stdio_client.h"

namespace services::keyring {
class KeyringService;
}

namespace services::mcp::transport {

// Owned by the task that started it. Dropping a stdio handle kills the server's process group and
// reaps it, as shutdown does. The failures of its operations never show an environment value the
// server was started with: each is replaced by "[redacted:mcp_env]".
class McpClientHandle {
public:
    // "http" or "sse": an HTTP client of the record's URL (VALIDATION "HTTP MCP servers require a
    // URL." without one; no secret is used). Anything else: the record's program, started with the
    // values of its envKeys loaded from the secret store (on the blocking pool) in its environment.
    static runtime::Task<Result<McpClientHandle>> spawn_for_server(model::McpServer server,
                                                                   std::shared_ptr<keyring::KeyringService> secret_store,
                                                                   Limits limits);
    static Result<McpClientHandle> spawn_stdio(const std::string& program, const std::vector<std::string>& args,
                                               const std::optional<std::string>& cwd,
                                               const std::map<std::string, std::string>& env, Limits limits);

    runtime::Task<Result<void>> initialize();
    runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> list_tools();
    runtime::Task<Result<nlohmann::json>> call_tool(std::string name, nlohmann::json arguments);
    // Kills and reaps a stdio server (SIGKILL to its group) or releases the HTTP client. Never fails.
    void shutdown() &&;

    // The stdio server's process group; none for HTTP.
    std::optional<pid_t> process_group() const;

private:
    McpClientHandle(std::variant<stdio_client::McpStdioClient, http_client::McpHttpClient> client,
                    std::vector<std::string> sent_values)
        : m_client(std::move(client)), m_sent_values(std::move(sent_values)) {}

    std::variant<stdio_client::McpStdioClient, http_client::McpHttpClient> m_client;
    // The values of the server's environment secrets (none for HTTP).
    std::vector<std::string> m_sent_values;
};

} // namespace services::mcp::transport
