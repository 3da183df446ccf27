// One step of a deploy run: what its execution is given about the run, what it gives back, and
// the executor that runs local, remote and sync steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/deploy/git_push.h"
#include "services/deploy/plan.h"
#include "services/deploy/sync.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace services::ssh::service {
class SshService;
}

namespace services::deploy::executor {

// What the runner gives every step execution of one run; the routines only read it.
struct ExecutorContext {
    // Where output events go; without it (or without run_id) none go out.
    std::optional<events::Emitter> app{};
    // The profile's host.
    std::string host_id{};
    std::optional<std::string> run_id{};
    // The run's transfer child slots, which its cancel reaches.
    sync::RsyncHandle rsync_handle{};
    git_push::GitPushHandle git_push_handle{};
    std::shared_ptr<ssh::service::SshService> ssh{};
    std::shared_ptr<storage::Pool> pool{};
};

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

// Output of a running step, one batch at a time: (stream "stdout" or "stderr", text). Safe to call
// from several threads at once.
using OutputEmitter = std::function<void(std::string_view stream, std::string_view text)>;

// Sends "deploy:run:output" for the context's run and the step when the context has both an
// emitter and a run id; otherwise does nothing. Empty texts send nothing.
OutputEmitter make_output_emitter(const ExecutorContext& context, const model::DeployStep& step);

// Runs one step by its kind and target; never fails: every failure is a result with the status
// "failed". `profile` is the one the step runs for (for an atomic release's sync, the copy whose
// remote path is the release directory).
runtime::Task<StepResult> execute_step(model::DeployStep step, ExecutorContext context,
                                       model::DeployProfile profile, storage::models::Host host);

// The sync step by the profile's strategy (rsync, git push or SFTP); sends no output events.
runtime::Task<StepOutcome> run_sync_step(model::DeployStep step, ExecutorContext context,
                                         model::DeployProfile profile, storage::models::Host host);

} // namespace services::deploy::executor
