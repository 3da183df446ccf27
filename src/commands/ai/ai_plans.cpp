// Plan card handlers: decode the decision or the execution request, hand it to the plan execution
// service with the orchestrator's pool and registry, answer its result.
#include "commands/ai/ai_plans.h"

#include <string>
#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/plans/plan_decision.h"
#include "services/ai/execution/plan_execution.h"
#include "services/local_pty/local_pty_service.h"
#include "services/ssh/service.h"

namespace commands::ai {

namespace plan = services::ai::plan;
using services::ai::orchestrator::Orchestrator;

// Carries two plan card calls from the page to the plan service. Each handler takes the
// orchestrator from the state registry, decodes its arguments and awaits one service call, whose
// result or error becomes the reply. A failed lookup or decode ends the handler before the service
// is reached. Both pass on the orchestrator's plan registry, which is how an execution can be
// matched to a card decided in an earlier call.
runtime::Task<Reply> plan_approve(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto decision = CO_TRY_ARG(context.arg<plan::PlanDecision>("decision"));
    auto recorded = co_await plan::record_decision(orchestrator->pool(), orchestrator->plan_registry(),
                                                   std::move(decision));
    co_return answer(recorded);
}

runtime::Task<Reply> plan_execute(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    plan::ShellExecution request;
    // Fields are decoded one by one, so the first bad one names the rejection: with "planId" and
    // "command" both missing, the caller reads about "planId".
    request.plan_id = CO_TRY_ARG(context.arg<std::string>("planId"));
    request.session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    request.session_kind = CO_TRY_ARG(context.arg<std::string>("sessionKind"));
    request.command = CO_TRY_ARG(context.arg<std::string>("command"));
    // Absent or null leaves the run id empty; a present value that does not decode still rejects
    // the call.
    request.run_id = CO_TRY_ARG(context.optional_arg<std::string>("runId"));
    // Uses find, not context.state, so a service that is not registered arrives as a null pointer
    // instead of rejecting the call.
    services::terminals::Terminals terminals(context.app.state.find<services::ssh::service::SshService>(),
                                             context.app.state.find<services::local_pty::LocalPtyService>());
    auto executed = co_await plan::execute_shell(orchestrator->pool(), orchestrator->plan_registry(),
                                                 std::move(terminals), std::move(request));
    co_return answer(executed);
}

} // namespace commands::ai
