// The coding-agent handlers: discovery on the blocking pool, the handoff preview (the assistant's
// gate, the request's context pack and the organization's policy before anything is parked) and
// the audited decision.
#include "commands/ai/ai_agents.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/agents/agents_json.h"
#include "services/ai/context/context.h"
#include "services/ai/model/model_json.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/store/store_settings.h"
#include "services/enterprise/ai_policy.h"
#include "storage/models/common.h"

namespace commands::ai {

// The preview's argument.
struct AgentHandoffPreviewInput {
    // Matched against the supported programs after trimming, so surrounding blanks do no harm.
    std::string runtime_id{};
    // The same request type that chat_send reads; here it is only turned into a context pack, and
    // no chat run is started.
    services::ai::model::ChatRequest request{};
};

} // namespace commands::ai

// Read from an object with both keys; other keys are ignored.
template <>
struct json::Codec<commands::ai::AgentHandoffPreviewInput> : json::RecordCodec<commands::ai::AgentHandoffPreviewInput> {
    using R = commands::ai::AgentHandoffPreviewInput;
    static constexpr std::string_view record_name = "AgentHandoffPreviewInput";
    static constexpr auto fields = std::tuple{
        json::field("runtimeId", &R::runtime_id),
        json::field("request", &R::request),
    };
};

namespace commands::ai {

namespace {

namespace agent_handoff = services::ai::agent_handoff;
namespace agent_runtimes = services::ai::agent_runtimes;
using services::ai::orchestrator::Orchestrator;

// Runs its checks in order and parks the handoff as the very last step, so an early return leaves
// nothing behind. The orchestrator is taken by reference: the caller must hold its shared pointer
// until this task ends, as agent_handoff_preview does in its own frame.
runtime::Task<Result<agent_handoff::AgentHandoffPreview>> prepare_handoff(Orchestrator& orchestrator,
                                                                          AgentHandoffPreviewInput input) {
    // The search runs here, in the command's task: a short block of this worker.
    auto agent = agent_runtimes::discover_agent_runtime(storage::models::trim(input.runtime_id));
    // Empty means the id names no supported program; a supported program that was not found gets
    // the next message, which can use its label.
    if (!agent)
        co_return std::unexpected(AppError::validation("Select a supported local agent."));
    if (!agent->installed)
        co_return std::unexpected(
            AppError::validation(agent->label + " is not installed or is not available on PATH."));
    auto read = co_await services::ai::store::get_settings(orchestrator.pool());
    auto settings = CO_TRY(std::move(read));
    // Must come before the build, which takes the settings by move, and it spares the work of
    // building a pack when agents are not allowed.
    CO_TRY(agent_handoff::check_agents_allowed(settings));
    auto built =
        co_await services::ai::context::build(orchestrator.pool(), std::move(input.request), std::move(settings));
    const auto pack = CO_TRY(std::move(built));
    // Copied because the pack is const and prepare still needs it whole after the policy check.
    std::vector<std::string> host_tags = pack.policy_tags;
    // The policy is asked with the mode and tags of the built pack, so it can only run after the
    // build. It also reads the agent's id, which must happen before the agent is moved into
    // prepare.
    auto allowed = co_await services::enterprise::check_ai_policy(orchestrator.pool(), pack.mode, std::move(host_tags),
                                                                  agent->id, std::nullopt, std::nullopt);
    // A refusal by the policy returns here, before the registry has seen the handoff.
    CO_TRY(std::move(allowed));
    co_return co_await orchestrator.handoffs().prepare(std::move(*agent), pack);
}

} // namespace

// Needs no state object, so it can answer without an orchestrator.
runtime::Task<Reply> agent_runtimes_list(Context) {
    // Declared outside the try so that both handlers only fill in the text and one reply below
    // serves them.
    std::string failure;
    try {
        auto search = [] { return agent_runtimes::discover_agent_runtimes(); };
        // An exception thrown by the search on the blocking pool comes out of this await, which is
        // why the await stands inside the try.
        auto runtimes = co_await runtime::spawn_blocking(std::move(search));
        co_return Reply::resolve(json::encode(runtimes));
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to report, so a fixed one
        // takes its place.
        failure = "unknown error";
    }
    co_return Reply::reject(AppError::setup("Could not inspect local agent runtimes: " + failure));
}

runtime::Task<Reply> agent_handoff_preview(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<AgentHandoffPreviewInput>("input"));
    // The orchestrator pointer stays in this frame until the await is over, which keeps the
    // reference passed here valid.
    auto preview = co_await prepare_handoff(*orchestrator, std::move(input));
    co_return answer(preview);
}

// Decides first and audits second, so a decision the registry refuses leaves no audit entry. The
// audit action follows the outcome: "approved" gives agent_handoff_approve, and every other
// accepted outcome gives agent_handoff_reject.
runtime::Task<Reply> agent_handoff_decide(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<agent_handoff::AgentHandoffDecisionInput>("input"));
    auto decision = co_await orchestrator->handoffs().decide(std::move(input));
    if (!decision)
        co_return Reply::reject(decision.error());
    // Written after the registry's lock is released; a failure leaves the decision stored, and
    // the same decision again writes the entry then.
    const std::string action = decision->outcome == "approved" ? "agent_handoff_approve" : "agent_handoff_reject";
    // The values come from the registry's answer, since the input was moved into decide.
    auto audited = co_await services::ai::store::record_audit(orchestrator->pool(), std::nullopt, std::nullopt,
                                                              decision->handoff_id, action, "local_agent",
                                                              decision->runtime_label, std::nullopt, decision->outcome);
    if (!audited)
        co_return Reply::reject(audited.error());
    co_return answer(decision);
}

} // namespace commands::ai
