// The agent run handlers: decode the arguments and hand them to the orchestrator's agent runs with
// its pool, its handoffs and the application's events.
#include "commands/ai/ai_agent_runs.h"

#include <string>
#include <utility>

#include "services/ai/agents/agent_run.h"
#include "services/ai/orchestrator.h"

namespace commands::ai {

// The start's argument.
struct AgentRunStartInput {
    // The approved handoff that this run claims.
    std::string handoff_id{};
    // Chosen by the caller, which therefore knows the id before the answer or an event arrives.
    std::string run_id{};
};

} // namespace commands::ai

template <> struct json::Codec<commands::ai::AgentRunStartInput> : json::RecordCodec<commands::ai::AgentRunStartInput> {
    using R = commands::ai::AgentRunStartInput;
    static constexpr std::string_view record_name = "AgentRunStartInput";
    // The order matters for the array form: ["h1","r1"] fills handoff_id with h1 and run_id with
    // r1, so swapping the two entries would swap the ids without an error.
    static constexpr auto fields = std::tuple{
        json::field("handoffId", &R::handoff_id),
        json::field("runId", &R::run_id),
    };
};

template <>
struct json::Codec<services::ai::agent_run::AgentRunStartResponse>
    : json::RecordCodec<services::ai::agent_run::AgentRunStartResponse> {
    using R = services::ai::agent_run::AgentRunStartResponse;
    static constexpr std::string_view record_name = "AgentRunStartResponse";
    static constexpr auto fields = std::tuple{
        json::field("runId", &R::run_id),
        json::field("runtimeId", &R::runtime_id),
        json::field("runtimeLabel", &R::runtime_label),
        json::field("status", &R::status),
        json::field("policy", &R::policy),
        json::field("timeoutSeconds", &R::timeout_seconds),
    };
};

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;

runtime::Task<Reply> agent_run_start(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<AgentRunStartInput>("input"));
    // The local shared pointer keeps the orchestrator, and with it the pool and handoffs passed
    // here, in place until the start is answered.
    auto started =
        co_await orchestrator->agent_runs().start(orchestrator->pool(), context.app.events, orchestrator->handoffs(),
                                                  std::move(input.handoff_id), std::move(input.run_id));
    co_return answer(started);
}

// An unknown run id is a successful answer of false; only a failed request becomes an error reply.
runtime::Task<Reply> agent_run_stop(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto stopped = co_await orchestrator->agent_runs().request_stop(orchestrator->pool(), std::move(run_id));
    co_return answer(stopped);
}

} // namespace commands::ai
