// The checks of an MCP server record as the page gives it, before the registry stores it: pure
// functions, any thread.
#pragma once

#include <string_view>

#include "error/result.h"
#include "services/mcp/model.h"

namespace services::mcp::store {

// VALIDATION "MCP server name is required.", "MCP server URL is required for HTTP transport.", "MCP
// server URL must not contain a password." (a password in an HTTP server's URL, as it would be
// stored and sent) or "MCP server command is required for stdio transport.", the first that applies.
Result<void> validate_input(const model::McpServerInput& input);
// "http" for "http" or "sse" (trimmed, exact case), else "stdio".
std::string_view normalize_transport(std::string_view transport);

} // namespace services::mcp::store
