// The MCP client's records: a configured server as stored and as the page edits it, a discovered
// tool as the rest of the program sees it, and the answers of a tool call and a server test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services::mcp::model {

// The transport of an input that names none.
inline constexpr std::string_view default_transport = "stdio";

// One configured server (table mcp_servers). JSON keys in order: id, name, transport, url,
// command, args, cwd, enabled, allowedTools, allowAllTools, envKeys, lastError, lastConnectedAt,
// createdAt, updatedAt (absent optionals as null).
struct McpServer {
    std::string id{};
    std::string name{};
    // "stdio" or "http".
    std::string transport{};
    std::optional<std::string> url{};
    std::string command{};
    std::vector<std::string> args{};
    std::optional<std::string> cwd{};
    bool enabled = false;
    std::vector<std::string> allowed_tools{};
    bool allow_all_tools = false;
    // Names of the environment variables whose values are in the secret store.
    std::vector<std::string> env_keys{};
    std::optional<std::string> last_error{};
    std::optional<std::int64_t> last_connected_at{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const McpServer&) const = default;
};

// What create and update take. "name" and "command" are required; the others default as written
// here when the key is absent (url and cwd also read null as none); other keys are ignored.
struct McpServerInput {
    std::string name{};
    std::string transport = std::string(default_transport);
    std::optional<std::string> url{};
    std::string command{};
    std::vector<std::string> args{};
    std::optional<std::string> cwd{};
    bool enabled = false;
    std::vector<std::string> allowed_tools{};
    bool allow_all_tools = false;
    std::vector<std::string> env_keys{};

    bool operator==(const McpServerInput&) const = default;
};

// A discovered tool with its policy. JSON keys in order: serverId, serverName, name,
// qualifiedName, description, riskClass, requiresApproval, allowed.
struct McpToolInfo {
    std::string server_id{};
    std::string server_name{};
    std::string name{};
    std::string qualified_name{};
    std::optional<std::string> description{};
    // "read", "mutate" or "external_network".
    std::string risk_class{};
    bool requires_approval = false;
    bool allowed = false;

    bool operator==(const McpToolInfo&) const = default;
};

// JSON keys in order: ok (always true), output (redacted), redacted.
struct McpCallResult {
    bool ok = true;
    std::string output{};
    bool redacted = false;

    bool operator==(const McpCallResult&) const = default;
};

// JSON keys in order: ok, tools, error (null when ok).
struct McpTestResult {
    bool ok = false;
    std::vector<McpToolInfo> tools{};
    std::optional<std::string> error{};

    bool operator==(const McpTestResult&) const = default;
};

} // namespace services::mcp::model
