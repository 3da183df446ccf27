// The MCP plan card handler: reads the card's four fields, hands them to the plan execution
// service with the orchestrator's pool, registry and MCP bridge, answers the tool's result.
#include "commands/ai/ai_mcp.h"

#include <string>
#include <string_view>
#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/execution/plan_execution.h"
#include "services/mcp/model_json.h"

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;

namespace {

// The card's four fields, as the page sends them (under "input") or as top-level keys.
std::expected<services::ai::plan::McpExecution, Reply> read_mcp_execution(const Context& context) {
    const bool nested = context.args.is_object() && context.args.contains("input");
    const Context fields{context.app, context.command, nested ? context.args["input"] : context.args};
    services::ai::plan::McpExecution request;
    const std::pair<std::string_view, std::string*> keys[] = {{"planId", &request.plan_id},
                                                               {"serverId", &request.server_id},
                                                               {"toolName", &request.tool_name},
                                                               {"argumentsJson", &request.arguments_json}};
    for (const auto& [key, out] : keys) {
        auto value = fields.arg<std::string>(key);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *out = std::move(*value);
    }
    return request;
}

} // namespace

runtime::Task<Reply> mcp_plan_execute(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto request = CO_TRY_ARG(read_mcp_execution(context));
    auto called = co_await services::ai::plan::execute_mcp(orchestrator->pool(), orchestrator->plan_registry(),
                                                           orchestrator->mcp_bridge(), std::move(request));
    co_return answer(called);
}

} // namespace commands::ai
