// The tool requests of an answer: the model names a read tool in a fenced "tool" block, the chat
// run runs what may run (built-in read tools of the mode, allow-listed MCP read tools) and asks
// again with the results appended to the prompt.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"
#include "services/ai/tools/executor.h"

namespace storage {
class Pool;
}
namespace services::mcp::bridge {
class McpBridge;
}

namespace services::ai::tools::loop_exec {

// The trimmed line of every ```tool block ("```tool", optional white space, a line feed, one
// line, optional white space, a line feed, "```"), in the answer's order; repeats stay, blank
// lines are dropped.
std::vector<std::string> extract_tool_requests(std::string_view answer);

// Runs the requests one after another, in order. A request starting "mcp_" goes to the bridge as a
// qualified read tool with arguments {}: the bridge's error ends it (VALIDATION "Invalid MCP tool
// name.", the server's NOT_FOUND, the call's failure); a tool the bridge will not run this way is
// skipped. Any other request runs when it names a built-in tool that needs no approval and that
// the mode allows; others are skipped. An output that is blank is skipped too. Each run request is
// recorded (no input; the MCP output's redaction flag, or the context's) and gives a result named
// by the request (MCP) or the tool; the first failed recording ends it with that error. Skipped
// requests leave no trace. The bridge and the context are used across awaits: await the task
// while they live.
runtime::Task<Result<std::vector<executor::ToolResult>>>
execute_requested_tools(std::string run_id, std::string conversation_id, std::string mode,
                        std::vector<std::string> requests, ::services::mcp::bridge::McpBridge& bridge,
                        std::shared_ptr<storage::Pool> pool, const model::ContextPack& pack);

// The prompt of the next round: the previous one, "\n\nTool round results:\n", per result
// "\n[" + name + "]\n" + trimmed output + "\n", then "\n" and the request to continue.
std::string append_tool_round(std::string_view prompt, const std::vector<executor::ToolResult>& results);

} // namespace services::ai::tools::loop_exec
