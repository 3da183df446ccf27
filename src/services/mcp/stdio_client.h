// A live connection to an MCP server running as a child process: one JSON message per line on its
// standard input, replies read line by line from its standard output.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/mcp/messages.h"

namespace services::mcp::stdio_client {

// Owned by one handle and used by one task at a time (no operation overlaps another). The child
// runs in its own process group; destroying the client kills that group and reaps the child.
class McpStdioClient {
public:
    // Starts the program directly (no shell; a name without "/" is looked up on PATH) with the
    // arguments as given, the working folder when set, and this process's environment plus `env`
    // (which replaces inherited variables of the same names). Standard error stays this process's.
    // SETUP "Could not start MCP server: <os error>".
    static Result<McpStdioClient> start(const std::string& program, const std::vector<std::string>& args,
                                        const std::optional<std::string>& cwd,
                                        const std::map<std::string, std::string>& env, Limits limits);

    McpStdioClient(McpStdioClient&&) noexcept;
    McpStdioClient& operator=(McpStdioClient&&) noexcept;
    ~McpStdioClient();

    // The child's process id, which is also its group's.
    pid_t pid() const;

    // The message's compact text and one line feed; SETUP "MCP write failed: <os error>".
    runtime::Task<Result<void>> write_message(const nlohmann::json& message);
    // One request and its result (see stdio_client.cpp for the reply rules and limits).
    runtime::Task<Result<nlohmann::json>> request(std::string method, nlohmann::json params);
    runtime::Task<Result<void>> notify(std::string method, nlohmann::json params);
    // "initialize" (result discarded), then "notifications/initialized".
    runtime::Task<Result<void>> initialize();
    runtime::Task<Result<std::vector<DiscoveredTool>>> list_tools();
    runtime::Task<Result<nlohmann::json>> call_tool(std::string name, nlohmann::json arguments);

    // SIGKILL to the group and waits for the child; never fails.
    void kill_and_reap();

private:
    struct Impl;
    explicit McpStdioClient(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace services::mcp::stdio_client
