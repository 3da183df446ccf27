// The sync step of a deploy run.
#include "services/deploy/executor.h"

namespace services::deploy::executor {

runtime::Task<StepOutcome> run_sync_step(model::DeployStep, ExecutorContext, model::DeployProfile,
                                         storage::models::Host) {
    co_return StepOutcome::failed("Sync steps cannot run yet.");
}

} // namespace services::deploy::executor
