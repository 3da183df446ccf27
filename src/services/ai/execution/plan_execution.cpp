// Plan card decisions and executions. An execution's records after the write are best effort,
// because the command was typed (or the tool called) by then.
#include "services/ai/execution/plan_execution.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "services/ai/incidents/timeline.h"
#include "services/ai/plans/plan_decision.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/mcp/bridge.h"
#include "json/json.h"

namespace services::ai::plan {

namespace {

// Both kinds of warning below are logged under this one target.
constexpr std::string_view execution_log_target = "harbrek_terminal_lib::services::ai::plan_execution";

// An outcome outside the four known ones is not refused: it is audited as "plan_unknown", and
// record_decision then leaves the registry as it was.
std::string decision_audit_action(std::string_view outcome) {
    if (outcome == "approved")
        return "plan_approve";
    if (outcome == "rejected")
        return "plan_reject";
    if (outcome == "edited")
        return "plan_edit";
    if (outcome == "copied")
        return "plan_copy";
    return "plan_unknown";
}

// Shared by the started and dispatched events, so the two carry the same keys and can be matched
// by planId. The command text is not part of it; the audit entry holds that.
nlohmann::json execution_payload(const std::string& plan_id, const std::string& session_kind) {
    return {{"planId", plan_id}, {"targetKind", session_kind}};
}

// Logs and returns nothing, because an error passed to the caller would read as a command that was
// not typed. The caller names in what which record is lacking.
void warn_unrecorded(std::string_view what, const std::string& plan_id, const AppError& error) {
    logging::warn(execution_log_target, "approved command was typed but a record of it failed",
                  {{"record", std::string(what)}, {"plan_id", plan_id}, {"error", error.message}});
}

} // namespace

// The registry changes last: if the audit entry or the run event cannot be written, the error is
// returned and the card is neither approved nor rejected.
runtime::Task<Result<PlanDecision>> record_decision(std::shared_ptr<storage::Pool> pool, PlanRegistry& registry,
                                                    PlanDecision decision) {
    auto audited = co_await store::record_audit(pool, std::nullopt, std::nullopt, decision.plan_id,
                                                decision_audit_action(decision.outcome), std::nullopt, std::nullopt,
                                                decision.command, "ok");
    CO_TRY(std::move(audited));
    if (decision.run_id) {
        // An absent conversation is written as null instead of being left out, so the event has
        // the same keys for each decision.
        nlohmann::json payload = {{"conversationId", decision.conversation_id ? nlohmann::json(*decision.conversation_id)
                                                                               : nlohmann::json(nullptr)},
                                  {"edited", decision.outcome == "edited"},
                                  {"outcome", decision.outcome},
                                  {"planId", decision.plan_id}};
        auto appended = co_await store::append_run_event(pool, *decision.run_id, "approval_resolved", std::move(payload));
        CO_TRY(std::move(appended));
    }
    // An edit approves the card too, with the command this decision carries. "copied" is recorded
    // above but changes nothing here.
    if (decision.outcome == "approved" || decision.outcome == "edited")
        registry.approve(decision.plan_id, decision.command);
    else if (decision.outcome == "rejected")
        registry.reject(decision.plan_id);
    co_return decision;
}

// The write to the terminal divides the steps: a failure before or at it is returned to the
// caller, a failure after it is only logged. The registry is held by reference across the awaits,
// so it must outlive the task.
runtime::Task<Result<void>> execute_shell(std::shared_ptr<storage::Pool> pool, PlanRegistry& registry,
                                          terminals::Terminals terminals, ShellExecution request) {
    // Held until the bytes reached the terminal; dropped earlier, the card stays approved.
    auto claim = registry.claim_shell(request);
    if (!claim)
        co_return std::unexpected(std::move(claim.error()));

    // Written before anything is typed, and a failure here stops the execution. If the terminal
    // lookup or the write then fails, this event stays in the run without a dispatched one after
    // it.
    if (request.run_id) {
        auto started = co_await store::append_run_event(pool, *request.run_id, "command_execution_started",
                                                        execution_payload(request.plan_id, request.session_kind));
        CO_TRY(std::move(started));
    }

    auto target = terminals.target(terminals::kind_from_name(request.session_kind), request.session_id);
    if (!target)
        co_return std::unexpected(std::move(target.error()));
    auto written = target->write(request.command);
    CO_TRY(std::move(written));
    // Must follow the successful write and come before the next await: if the task were dropped
    // while a record was being written, the card would otherwise stay approved for a command
    // already typed.
    claim->delivered();

    const std::string label = target->label();
    auto audited = co_await store::record_audit(pool, std::nullopt, std::nullopt, request.plan_id, "plan_execute",
                                                std::string(terminals::kind_name(target->kind())), label,
                                                request.command, "ok");
    if (!audited)
        warn_unrecorded("audit", request.plan_id, audited.error());
    // Attempted even when the audit entry failed; the records after the write do not depend on one
    // another.
    auto recorded = co_await timeline::record_executed_command(pool, request.session_id, request.plan_id,
                                                               request.command, label, request.run_id);
    if (!recorded)
        warn_unrecorded("timeline", request.plan_id, recorded.error());
    if (request.run_id) {
        auto dispatched = co_await store::append_run_event(pool, *request.run_id, "command_execution_dispatched",
                                                           execution_payload(request.plan_id, request.session_kind));
        if (!dispatched)
            warn_unrecorded("run event", request.plan_id, dispatched.error());
    }
    co_return Result<void>{};
}

// The arguments and the bridge are checked before the card is claimed, so a malformed request or
// an unattached bridge leaves the card untouched. Unlike a shell execution, this adds no run event
// or timeline entry.
runtime::Task<Result<mcp::model::McpCallResult>> execute_mcp(std::shared_ptr<storage::Pool> pool,
                                                             PlanRegistry& registry,
                                                             std::shared_ptr<mcp::bridge::McpBridge> bridge,
                                                             McpExecution request) {
    // The strict reader: duplicate keys and nesting past its limit are not valid arguments either.
    auto arguments = json::parse(request.arguments_json);
    if (!arguments)
        co_return std::unexpected(AppError::validation("MCP arguments must be valid JSON."));
    if (!bridge)
        co_return std::unexpected(AppError::setup("MCP bridge is not attached."));

    auto claim = registry.claim_mcp(request);
    if (!claim)
        co_return std::unexpected(std::move(claim.error()));
    // The bridge gets this as a callback, so an error from the call does not by itself decide the
    // card's state: the claim counts as delivered exactly when the callback has run. It refers to
    // claim, which stays in this frame until the call returns.
    auto mark_sent = [&claim] { claim->delivered(); };
    auto called = co_await bridge->call_tool(request.server_id, request.tool_name, std::move(*arguments), true,
                                             std::move(mark_sent));
    if (!called)
        co_return std::unexpected(std::move(called.error()));

    // Uses the text of the request, since the parsed arguments were moved into the call.
    auto audited = co_await store::record_audit(pool, std::nullopt, std::nullopt, request.plan_id, "mcp_plan_execute",
                                                "mcp", request.tool_name, request.arguments_json, "ok");
    if (!audited)
        logging::warn(execution_log_target, "MCP tool ran but its audit entry was not written",
                      {{"plan_id", request.plan_id}, {"error", audited.error().message}});
    co_return std::move(*called);
}

} // namespace services::ai::plan
