// The MCP plan card handler. The approval registry is asked before anything runs; the card counts
// as run once its tools/call request is about to go out, so a failure before that (the bridge's
// gate, the server's start or handshake) leaves it approved.
#include "commands/ai/ai_mcp.h"

#include <optional>
#include <string>
#include <utility>


#include "log/log.h"
#include "services/ai/orchestrator.h"
#include "services/mcp/bridge.h"
#include "services/mcp/model_json.h"

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;

namespace {

constexpr std::string_view mcp_plan_log_target = "harbrek::commands::ai_mcp";

// The card's four fields, as the page sends them (under "input") or as top-level keys.
struct McpPlanExecuteInput {
    std::string plan_id{};
    std::string server_id{};
    std::string tool_name{};
    std::string arguments_json{};
};

std::expected<McpPlanExecuteInput, Reply> read_input(const Context& context) {
    const bool nested = context.args.is_object() && context.args.contains("input");
    const Context fields{context.app, context.command, nested ? context.args["input"] : context.args};
    McpPlanExecuteInput input;
    const std::pair<std::string_view, std::string*> keys[] = {{"planId", &input.plan_id},
                                                               {"serverId", &input.server_id},
                                                               {"toolName", &input.tool_name},
                                                               {"argumentsJson", &input.arguments_json}};
    for (const auto& [key, out] : keys) {
        auto value = fields.arg<std::string>(key);
        if (!value)
            return std::unexpected(std::move(value.error()));
        *out = std::move(*value);
    }
    return input;
}

} // namespace

runtime::Task<Reply> mcp_plan_execute(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(read_input(context));
    // The strict reader: duplicate keys and nesting past its limit are not valid arguments either.
    auto arguments = json::parse(input.arguments_json);
    if (!arguments)
        co_return Reply::reject(AppError::validation("MCP arguments must be valid JSON."));
    const auto& bridge = orchestrator->mcp_bridge();
    if (!bridge)
        co_return Reply::reject(AppError::setup("MCP bridge is not attached."));

    auto claim = orchestrator->plan_registry().claim_mcp({.plan_id = input.plan_id,
                                                         .server_id = input.server_id,
                                                         .tool_name = input.tool_name,
                                                         .arguments_json = input.arguments_json});
    if (!claim)
        co_return Reply::reject(claim.error());
    auto mark_sent = [&claim] { claim->delivered(); };
    auto called = co_await bridge->call_tool(input.server_id, input.tool_name, std::move(*arguments), true,
                                             std::move(mark_sent));
    if (!called)
        co_return Reply::reject(called.error());

    auto audited = co_await orchestrator->record_audit("mcp_plan_execute", "ok", std::nullopt, std::nullopt,
                                                       input.plan_id, "mcp", input.tool_name, input.arguments_json);
    if (!audited)
        logging::warn(mcp_plan_log_target, "MCP tool ran but its audit entry was not written",
                      {{"plan_id", input.plan_id}, {"error", audited.error().message}});
    co_return Reply::resolve(json::encode(*called));
}

} // namespace commands::ai
