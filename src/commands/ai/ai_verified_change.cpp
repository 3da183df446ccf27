// The verified change handlers: decode the input and hand it to the orchestrator's verified
// changes with its pool.
#include "commands/ai/ai_verified_change.h"

#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/verified_change/registry_json.h"

namespace commands::ai {

namespace verified_change = services::ai::verified_change;
using services::ai::orchestrator::Orchestrator;

// Runs a verified change in two calls: the first prepares a proposal and answers its preview, the
// second carries the decision on it. Both go to the orchestrator's one verified changes object,
// which links them, so a decision has to follow the preparation of its proposal.
runtime::Task<Reply> verified_change_prepare(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto input = CO_TRY_ARG(context.arg<verified_change::VerifiedChangePrepareInput>("input"));
    auto preview = co_await orchestrator->verified_changes().prepare(orchestrator->pool(), std::move(input));
    co_return answer(preview);
}

runtime::Task<Reply> verified_change_decide(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    // The input is decoded whole before the decision is handed over, so a malformed one leaves the
    // proposal undecided.
    auto input = CO_TRY_ARG(context.arg<verified_change::VerifiedChangeDecisionInput>("input"));
    auto decided = co_await orchestrator->verified_changes().decide(orchestrator->pool(), std::move(input));
    co_return answer(decided);
}

} // namespace commands::ai
