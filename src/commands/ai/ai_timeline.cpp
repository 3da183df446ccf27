// Session timeline handlers: decode the arguments, call the timeline store over the orchestrator's
// pool, answer its result.
#include "commands/ai/ai_timeline.h"

#include <cstdint>
#include <string>

#include "services/ai/orchestrator.h"

namespace commands::ai {

namespace timeline = services::ai::timeline;
using services::ai::orchestrator::Orchestrator;

namespace {

// The events a listing answers when the caller names no limit.
constexpr std::uint32_t timeline_default_limit = 100;

} // namespace

runtime::Task<Reply> timeline_record(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<timeline::TimelineRecordInput>("input"));
    auto recorded = co_await timeline::record_event(orchestrator->pool(), std::move(input));
    co_return answer(recorded);
}

runtime::Task<Reply> timeline_list(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    auto limit = CO_TRY_ARG(context.optional_arg<std::uint32_t>("limit")).value_or(timeline_default_limit);
    auto events = co_await timeline::list_events(orchestrator->pool(), std::move(session_id), limit);
    co_return answer(events);
}

} // namespace commands::ai
