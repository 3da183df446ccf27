/*
 * Passes the two steps of a fleet drift check to the orchestrator's registry, where a prepared
 * request waits between the calls. A decision therefore has to reach the same orchestrator as its
 * preview. Both steps need the "ssh" service, and a missing state object is reported before the
 * input is decoded.
 */
#include "commands/ai/ai_fleet_drift.h"

#include "services/ai/fleet_drift/fleet_drift_json.h"
#include "services/ai/orchestrator.h"
#include "services/ssh/service.h"

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;
using services::ssh::service::SshService;
namespace fleet_drift = services::ai::fleet_drift;

runtime::Task<Reply> fleet_drift_preview(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    auto input = CO_TRY_ARG(context.arg<fleet_drift::FleetDriftPrepareInput>("input"));
    auto preview = co_await orchestrator->fleet_drift_registry().prepare(orchestrator->pool(), *ssh, std::move(input));
    co_return answer(preview);
}

runtime::Task<Reply> fleet_drift_decide(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    auto input = CO_TRY_ARG(context.arg<fleet_drift::FleetDriftDecisionInput>("input"));
    // Unlike the preview, a decision also needs the plan registry.
    auto report = co_await orchestrator->fleet_drift_registry().decide(orchestrator->pool(), *ssh,
                                                                       orchestrator->plan_registry(), std::move(input));
    co_return answer(report);
}

} // namespace commands::ai
