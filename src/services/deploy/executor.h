// What one executed step of a deploy run gives back: the outcome of a local, remote or sync
// execution, and the result the runner records. Plain records; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/deploy/plan.h"

namespace services::deploy::executor {

// A step's failure is never an error value: it is an outcome with the status "failed".
struct StepOutcome {
    // "success" or "failed"; nothing else is produced.
    model::DeployStepStatus status = model::DeployStepStatus::Success;
    std::optional<std::int64_t> exit_code;
    // Kept output, secrets masked where the routine masks them.
    std::string stdout_text;
    // For a failure without a command result: the failure message.
    std::string stderr_text;
    // Why the step failed, when it failed without a command result.
    std::optional<std::string> error_message;
    // Either stream went over its cap.
    bool truncated = false;

    // A step that ended without a command result: the message as stderr and as the error.
    static StepOutcome failed(std::string message);

    bool operator==(const StepOutcome&) const = default;
};

// What the executor hands the runner: the outcome, the step's id and its run time.
struct StepResult {
    std::string step_id;
    model::DeployStepStatus status = model::DeployStepStatus::Success;
    std::optional<std::int64_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> error_message;
    bool truncated = false;
    // Whole milliseconds on a monotonic clock from the start of the execution to its end.
    std::uint64_t duration_ms = 0;

    bool operator==(const StepResult&) const = default;
};

} // namespace services::deploy::executor
