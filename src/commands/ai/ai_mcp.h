// ai_mcp_plan_execute: runs the tool of an approved MCP plan card once, through the MCP bridge, and
// records it in the audit trail.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

runtime::Task<Reply> mcp_plan_execute(Context context);

} // namespace commands::ai
