// Infrastructure memory handlers: decode the arguments, call the memory store over the
// orchestrator's pool, answer its result.
#include "commands/ai/ai_memory.h"

#include <string>

#include "services/ai/orchestrator.h"

namespace commands::ai {

namespace memory = services::ai::memory;
using services::ai::orchestrator::Orchestrator;

// Both filters are optional, and an absent one is handed to the store as an empty optional; the
// store decides what that selects.
runtime::Task<Reply> memory_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto scope = CO_TRY_ARG(context.optional_arg<std::string>("scope"));
    auto scope_id = CO_TRY_ARG(context.optional_arg<std::string>("scopeId"));
    auto entries = co_await memory::list_memory(orchestrator->pool(), std::move(scope), std::move(scope_id));
    co_return answer(entries);
}

// The result has two layers: the outer one says whether the read worked, the inner one whether an
// entry has the id. They are unwrapped by hand so that a missing entry becomes a not-found error
// instead of a successful reply.
runtime::Task<Reply> memory_get(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto found = co_await memory::get_memory(orchestrator->pool(), std::move(id));
    if (!found)
        co_return Reply::reject(found.error());
    if (!*found)
        co_return Reply::reject(AppError::not_found("Memory entry"));
    // The first star opens the result and the second the entry, which is valid only after both
    // checks above.
    co_return Reply::resolve(json::encode(**found));
}

runtime::Task<Reply> memory_create(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<memory::MemoryInput>("input"));
    auto created = co_await memory::create_memory(orchestrator->pool(), std::move(input));
    co_return answer(created);
}

// Takes a whole MemoryInput, not a patch: an edit that changes only the title must still send
// scope and body, or decoding rejects it before the store is called.
runtime::Task<Reply> memory_update(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<memory::MemoryInput>("input"));
    auto updated = co_await memory::update_memory(orchestrator->pool(), std::move(id), std::move(input));
    co_return answer(updated);
}

runtime::Task<Reply> memory_delete(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await memory::delete_memory(orchestrator->pool(), std::move(id));
    co_return answer(deleted);
}

} // namespace commands::ai
