// Run history and audit handlers: decode the arguments, read the AI store over the orchestrator's
// pool, answer its result.
#include "commands/ai/ai_runs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"

namespace commands::ai {

namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

namespace {

// What a listing answers when the caller names no limit.
constexpr std::uint32_t runs_default_limit = 20;
// Separate from the run limit, so either listing can change its default without affecting the
// other.
constexpr std::uint32_t audit_default_limit = 50;

} // namespace

// Limit and filters are decoded before the store is asked, so a bad argument costs no database
// read.
runtime::Task<Reply> runs_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    // The default replaces only an absent or null limit: no "limit" gives 20, while an explicit 0
    // goes to the store as 0.
    auto limit = CO_TRY_ARG(context.optional_arg<std::uint32_t>("limit")).value_or(runs_default_limit);
    // Left out, a filter reaches the store as no value; an empty string is still a value and is
    // passed on as one.
    auto status = CO_TRY_ARG(context.optional_arg<std::string>("status"));
    auto workspace_id = CO_TRY_ARG(context.optional_arg<std::string>("workspaceId"));
    auto runs =
        co_await store::list_runs_scoped(orchestrator->pool(), std::move(status), std::move(workspace_id), limit);
    co_return answer(runs);
}

// An unknown run is not checked for here: the store's error passes through answer and becomes the
// rejection.
runtime::Task<Reply> run_get(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto view = co_await store::get_run_view(orchestrator->pool(), std::move(run_id));
    co_return answer(view);
}

// Takes no status or workspace filter, unlike runs_list; the limit is all that narrows the
// listing.
runtime::Task<Reply> audit_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    // Without a "limit" this asks for 50 entries; a given number is forwarded unchanged, with no
    // upper bound applied here.
    auto limit = CO_TRY_ARG(context.optional_arg<std::uint32_t>("limit")).value_or(audit_default_limit);
    auto entries = co_await store::list_audit(orchestrator->pool(), limit);
    co_return answer(entries);
}

} // namespace commands::ai
