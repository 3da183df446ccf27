// The MCP tool commands: mcp_servers_test lists one server's tools and records the outcome,
// mcp_tools_list answers the tools the assistant may use, mcp_call calls one tool through the
// bridge's gate. Each takes the program's McpBridge.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::mcp {

runtime::Task<Reply> servers_test(Context context);
runtime::Task<Reply> tools_list(Context context);
runtime::Task<Reply> call(Context context);

} // namespace commands::mcp
