// The plan cards an answer proposes for MCP tools: each "mcp" fence that names an allowed tool of
// an enabled saved server and that needs approval becomes one card, run only after the user
// approves it. Read tools are never proposed: the tool loop requests them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "services/ai/plans/plan.h"

namespace storage {
class Pool;
}

namespace services::ai::mcp_plans {

// One card per accepted fence, in the answer's order. A fence is a line "```mcp", the qualified
// tool name on the next line, then the arguments up to a line "```"; arguments that are not one
// JSON object the strict reader accepts become "{}". Never fails: a fence whose name, server or
// tool is refused, or whose server cannot be read, is skipped.
runtime::Task<std::vector<plan::Plan>> extract_mcp_plans(std::shared_ptr<storage::Pool> pool, std::string answer,
                                                         std::string conversation_id, std::string run_id);

} // namespace services::ai::mcp_plans
