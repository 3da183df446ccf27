// Incident replay handler: decode the run id, generate the replay over the orchestrator's pool.
#include "commands/ai/ai_replay.h"

#include <string>

#include "services/ai/incidents/incident_replay.h"
#include "services/ai/orchestrator.h"

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;

runtime::Task<Reply> incident_replay_generate(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto replay = co_await services::ai::incident_replay::generate(orchestrator->pool(), std::move(run_id));
    co_return answer(replay);
}

} // namespace commands::ai
