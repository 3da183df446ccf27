// Runbook handlers: decode the arguments, call the runbook library over the orchestrator's pool,
// answer its result.
#include "commands/ai/ai_runbooks.h"

#include <string>

#include "services/ai/orchestrator.h"

namespace commands::ai {

namespace runbook = services::ai::runbook;
using services::ai::orchestrator::Orchestrator;

// Exposes the runbook library to the page, with one handler for each library call. Each one finds
// the orchestrator first and borrows its pool, then decodes its argument, if it takes one, and
// answers what the library returns. Only the preparing handler also passes the plan registry.
runtime::Task<Reply> runbook_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto entries = co_await runbook::list_runbooks(orchestrator->pool());
    co_return answer(entries);
}

runtime::Task<Reply> runbook_create(Context context) {
    // The shared pointer lives in the coroutine frame, so the orchestrator stays alive while the
    // awaited call uses its pool.
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    // Decoded by the codec in the header: an object with just "title" and "body" is accepted, one
    // without "body" is rejected before the library is called.
    auto input = CO_TRY_ARG(context.arg<runbook::RunbookInput>("input"));
    auto created = co_await runbook::create_runbook(orchestrator->pool(), std::move(input));
    co_return answer(created);
}

runtime::Task<Reply> runbook_delete(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await runbook::delete_runbook(orchestrator->pool(), std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> runbook_prepare_execution(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<runbook::RunbookPrepareExecutionInput>("input"));
    // The plan registry goes along because the steps become plan cards, and plan_approve and
    // plan_execute work with that same registry.
    auto preview =
        co_await runbook::prepare_execution(orchestrator->pool(), orchestrator->plan_registry(), std::move(input));
    co_return answer(preview);
}

} // namespace commands::ai
