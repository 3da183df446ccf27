// MCP tool handlers: decode the arguments, run the bridge operation, answer its result.
#include "commands/mcp_tools.h"

#include <string>

#include "services/mcp/bridge.h"
#include "services/mcp/model_json.h"

namespace commands::mcp {

using services::mcp::bridge::McpBridge;

runtime::Task<Reply> servers_test(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto tested = co_await bridge->discover_tools(std::move(id));
    co_return answer(tested);
}

runtime::Task<Reply> tools_list(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto tools = co_await bridge->list_allowed_tools();
    co_return answer(tools);
}

runtime::Task<Reply> call(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto server_id = CO_TRY_ARG(context.arg<std::string>("serverId"));
    auto tool_name = CO_TRY_ARG(context.arg<std::string>("toolName"));
    // Absent or null arguments are an empty object; any other value goes to the tool as it is.
    json::Value arguments = json::Value::object();
    if (context.args.is_object()) {
        if (auto given = context.args.find("arguments"); given != context.args.end() && !given->is_null())
            arguments = *given;
    }
    const bool approved = CO_TRY_ARG(context.optional_arg<bool>("approved")).value_or(false);
    auto called = co_await bridge->call_tool(std::move(server_id), std::move(tool_name), std::move(arguments), approved);
    co_return answer(called);
}

} // namespace commands::mcp
