// The step execution records.
#include "services/deploy/executor.h"

#include <utility>

namespace services::deploy::executor {

StepOutcome StepOutcome::failed(std::string message) {
    return {
        .status = model::DeployStepStatus::Failed,
        .exit_code = std::nullopt,
        .stdout_text = {},
        .stderr_text = message,
        .error_message = std::move(message),
        .truncated = false,
    };
}

} // namespace services::deploy::executor
