// Chat handlers: decode the arguments, hand the run to the orchestrator or call the assistant's
// store over its pool, answer the result.
#include "commands/ai/ai_chat.h"

#include <string>
#include <utility>

#include "services/ai/model/model_json.h"
#include "services/ai/orchestrator.h"
#include "services/ai/plans/plan_json.h"
#include "services/ai/store/store_conversations.h"
#include "services/ai/store/store_settings.h"

namespace commands::ai {

namespace chat_store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

// The check for a switched-off assistant sits in this handler, before the run starts, so a refused
// message never reaches the orchestrator's run.
runtime::Task<Reply> chat_send(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto request = CO_TRY_ARG(context.arg<services::ai::model::ChatRequest>("request"));
    // Read from the store for each message, so switching the assistant on or off counts from the
    // next send without a restart.
    auto settings = co_await chat_store::get_settings(orchestrator->pool());
    if (!settings)
        co_return Reply::reject(settings.error());
    if (!settings->enabled)
        co_return Reply::reject(AppError::validation("Harbrek AI is disabled. Enable it in Settings \u2192 Harbrek AI."));
    auto response = co_await orchestrator->run(std::move(request));
    co_return answer(response);
}

runtime::Task<Reply> chat_cancel(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto cancelled = co_await orchestrator->cancel(std::move(run_id));
    // Only an error matters here. The reply is a plain true, so it tells the page that the request
    // was accepted, not that a run was found and stopped.
    if (!cancelled)
        co_return Reply::reject(cancelled.error());
    co_return Reply::resolve(true);
}

// This and the handlers below go straight to the store and do not look at the enabled setting, so
// saved conversations can still be listed, opened and changed while the assistant is off.
runtime::Task<Reply> chat_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto conversations = co_await chat_store::list_conversations(orchestrator->pool());
    co_return answer(conversations);
}

runtime::Task<Reply> chat_get(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto opened = co_await chat_store::open_conversation(orchestrator->pool(), std::move(id));
    co_return answer(opened);
}

// Arguments are decoded in this order and the first failure ends the command: with both missing,
// the error is about conversationId.
runtime::Task<Reply> chat_rename(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto title = CO_TRY_ARG(context.arg<std::string>("title"));
    auto renamed = co_await chat_store::rename_conversation(orchestrator->pool(), std::move(id), std::move(title));
    co_return answer(renamed);
}

// The page sends the wanted state instead of asking for a toggle, so sending the same request
// twice asks for the same result.
runtime::Task<Reply> chat_set_pinned(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto pinned = CO_TRY_ARG(context.arg<bool>("pinned"));
    auto changed = co_await chat_store::set_conversation_pinned(orchestrator->pool(), std::move(id), pinned);
    co_return answer(changed);
}

// The id is moved into the store call, so it must not be read after that line.
runtime::Task<Reply> chat_delete(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto deleted = co_await chat_store::delete_conversation(orchestrator->pool(), std::move(id));
    co_return answer(deleted);
}

} // namespace commands::ai
