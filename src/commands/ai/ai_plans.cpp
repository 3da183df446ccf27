// Plan card handlers. The registry is consulted before anything is written and changed only after
// the decision was recorded; an execution's records after the write are best effort, because the
// command was typed by then.
#include "commands/ai/ai_plans.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "services/ai/orchestrator.h"
#include "services/ai/plans/plan_decision.h"
#include "services/ai/store/store.h"
#include "services/local_pty/local_pty_service.h"
#include "services/ssh/service.h"

namespace commands::ai {

namespace plan = services::ai::plan;
namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

namespace {

constexpr std::string_view log_target = "harbrek::commands::ai_plans";

std::string audit_action_for(std::string_view outcome) {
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

nlohmann::json execution_payload(const std::string& plan_id, const std::string& session_kind) {
    return {{"planId", plan_id}, {"targetKind", session_kind}};
}

void warn_unrecorded(std::string_view what, const std::string& plan_id, const AppError& error) {
    logging::warn(log_target, "approved command was typed but a record of it failed",
                  {{"record", std::string(what)}, {"plan_id", plan_id}, {"error", error.message}});
}

// Where the command went and what to call the target in the records.
struct Delivery {
    std::string target_kind;
    std::string label;
};

Result<Delivery> deliver_local(AppHandle& app, const std::string& session_id, const std::string& command) {
    auto service = app.state.find<services::local_pty::LocalPtyService>();
    if (!service)
        return std::unexpected(AppError::setup("Local PTY service is not attached."));
    TRY(service->write(session_id, command));
    return Delivery{"local", "Local"};
}

Result<Delivery> deliver_ssh(AppHandle& app, const std::string& session_id, std::string command) {
    auto service = app.state.find<services::ssh::service::SshService>();
    if (!service)
        return std::unexpected(AppError::setup("SSH service is not attached."));
    TRY(service->write(session_id, std::move(command)));
    auto info = service->info(session_id);
    return Delivery{"ssh", info ? info->host_label : session_id};
}

} // namespace

runtime::Task<Reply> plan_approve(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto decision = CO_TRY_ARG(context.arg<plan::PlanDecision>("decision"));

    auto audited = co_await orchestrator->record_audit(audit_action_for(decision.outcome), "ok", std::nullopt,
                                                       std::nullopt, decision.plan_id, std::nullopt, std::nullopt,
                                                       decision.command);
    if (!audited)
        co_return Reply::reject(audited.error());
    if (decision.run_id) {
        nlohmann::json payload = {{"conversationId", decision.conversation_id ? nlohmann::json(*decision.conversation_id)
                                                                               : nlohmann::json(nullptr)},
                                  {"edited", decision.outcome == "edited"},
                                  {"outcome", decision.outcome},
                                  {"planId", decision.plan_id}};
        auto appended = co_await store::append_run_event(orchestrator->pool(), *decision.run_id, "approval_resolved",
                                                         std::move(payload));
        if (!appended)
            co_return Reply::reject(appended.error());
    }
    if (decision.outcome == "approved" || decision.outcome == "edited")
        orchestrator->plan_registry().approve(decision.plan_id, decision.command);
    else if (decision.outcome == "rejected")
        orchestrator->plan_registry().reject(decision.plan_id);
    co_return Reply::resolve(json::encode(decision));
}

runtime::Task<Reply> plan_execute(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    plan::ShellExecution request;
    request.plan_id = CO_TRY_ARG(context.arg<std::string>("planId"));
    request.session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    request.session_kind = CO_TRY_ARG(context.arg<std::string>("sessionKind"));
    request.command = CO_TRY_ARG(context.arg<std::string>("command"));
    request.run_id = CO_TRY_ARG(context.optional_arg<std::string>("runId"));

    // Held until the bytes reached the terminal; dropped earlier, the card stays approved.
    auto claim = orchestrator->plan_registry().claim_shell(request);
    if (!claim)
        co_return Reply::reject(claim.error());

    if (request.run_id) {
        auto started = co_await store::append_run_event(orchestrator->pool(), *request.run_id,
                                                        "command_execution_started",
                                                        execution_payload(request.plan_id, request.session_kind));
        if (!started)
            co_return Reply::reject(started.error());
    }

    auto delivered = request.session_kind == "local"
                         ? deliver_local(context.app, request.session_id, request.command)
                         : deliver_ssh(context.app, request.session_id, request.command);
    if (!delivered)
        co_return Reply::reject(delivered.error());
    claim->delivered();

    auto audited = co_await orchestrator->record_audit("plan_execute", "ok", std::nullopt, std::nullopt,
                                                       request.plan_id, delivered->target_kind, delivered->label,
                                                       request.command);
    if (!audited)
        warn_unrecorded("audit", request.plan_id, audited.error());
    auto recorded = co_await orchestrator->record_timeline_command(request.session_id, request.plan_id,
                                                                   request.command, delivered->label, request.run_id);
    if (!recorded)
        warn_unrecorded("timeline", request.plan_id, recorded.error());
    if (request.run_id) {
        auto dispatched = co_await store::append_run_event(orchestrator->pool(), *request.run_id,
                                                           "command_execution_dispatched",
                                                           execution_payload(request.plan_id, request.session_kind));
        if (!dispatched)
            warn_unrecorded("run event", request.plan_id, dispatched.error());
    }
    co_return Reply::resolve(nullptr);
}

} // namespace commands::ai
