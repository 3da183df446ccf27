// An MCP server reached by HTTP POST: each JSON-RPC message is one request to the server's URL,
// answered by one JSON body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/mcp/messages.h"

namespace services::mcp::http_client {

// Owned by one handle and used by one task at a time. Sends only content-type and accept headers:
// never a secret. TLS is always verified; redirects are not followed.
class McpHttpClient {
public:
    // VALIDATION "MCP server URL is required for HTTP transport." for a blank URL, "MCP HTTP URL must
    // start with http:// or https://." for any other scheme (exact, lower case), "MCP server URL must
    // not contain a password." for a password in its userinfo; the URL is trimmed.
    static Result<McpHttpClient> create(std::string_view url, Limits limits);

    McpHttpClient(McpHttpClient&&) noexcept;
    McpHttpClient& operator=(McpHttpClient&&) noexcept;
    ~McpHttpClient();

    const std::string& url() const;

    runtime::Task<Result<nlohmann::json>> request(std::string method, nlohmann::json params);
    runtime::Task<Result<void>> notify(std::string method, nlohmann::json params);
    runtime::Task<Result<void>> initialize();
    runtime::Task<Result<std::vector<stdio_client::DiscoveredTool>>> list_tools();
    runtime::Task<Result<nlohmann::json>> call_tool(std::string name, nlohmann::json arguments);

private:
    struct Impl;
    explicit McpHttpClient(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace services::mcp::http_client
