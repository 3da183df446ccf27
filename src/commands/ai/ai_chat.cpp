// Saved-conversation handlers: decode the arguments, call the assistant's store over the
// orchestrator's pool, answer its result.
#include "commands/ai/ai_chat.h"

#include <string>
#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/store/store_conversations.h"

namespace commands::ai {

namespace chat_store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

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

runtime::Task<Reply> chat_rename(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto title = CO_TRY_ARG(context.arg<std::string>("title"));
    auto renamed = co_await chat_store::rename_conversation(orchestrator->pool(), std::move(id), std::move(title));
    co_return answer(renamed);
}

runtime::Task<Reply> chat_set_pinned(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto pinned = CO_TRY_ARG(context.arg<bool>("pinned"));
    auto changed = co_await chat_store::set_conversation_pinned(orchestrator->pool(), std::move(id), pinned);
    co_return answer(changed);
}

runtime::Task<Reply> chat_delete(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("conversationId"));
    auto deleted = co_await chat_store::delete_conversation(orchestrator->pool(), std::move(id));
    co_return answer(deleted);
}

} // namespace commands::ai
