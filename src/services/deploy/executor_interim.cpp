// Interim step execution (local commands only) until the executor lands.
#include <chrono>

#include "process/run.h"
#include "services/deploy/executor.h"

namespace services::deploy::executor {

// Tries the kinds in order: sync first, whatever its target, then local or verify steps through
// the shell, and everything else is refused. Each branch fills the same outcome, so the timing and
// the result are built once at the end.
runtime::Task<StepResult> execute_step(model::DeployStep step, ExecutorContext context, model::DeployProfile profile,
                                       storage::models::Host host) {
    const auto start = std::chrono::steady_clock::now();
    StepOutcome outcome;
    if (step.kind == model::DeployStepKind::Sync) {
        // Passes copies, because step.id is read again for the result after this returns.
        outcome = co_await run_sync_step(step, context, profile, host);
    } else if (step.target == model::DeployStepTarget::Local || step.kind == model::DeployStepKind::Verify) {
        // Sets just the command and the cap, so the remaining options, such as the working
        // directory and the limit, keep the defaults of RunOptions.
        process::RunOptions options{.argv = {"/bin/sh", "-c", step.command}, .cap = 262144};
        auto ran = co_await process::run(std::move(options));
        if (!ran)
            outcome = StepOutcome::failed(ran.error().message);
        else
            outcome = {.status = ran->status.success() ? model::DeployStepStatus::Success : model::DeployStepStatus::Failed,
                       .exit_code = ran->status.code,
                       .stdout_text = ran->out,
                       .stderr_text = ran->err,
                       .error_message = std::nullopt,
                       .truncated = false};
    } else {
        // What is left here is a step that is neither sync nor verify and whose target is not
        // local.
        outcome = StepOutcome::failed("Remote steps cannot run yet.");
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Built after the clock is read, so copying the output texts does not count towards the
    // duration.
    StepResult result{.step_id = step.id,
                         .status = outcome.status,
                         .exit_code = outcome.exit_code,
                         .stdout_text = outcome.stdout_text,
                         .stderr_text = outcome.stderr_text,
                         .error_message = outcome.error_message,
                         .truncated = outcome.truncated,
                         .duration_ms = static_cast<std::uint64_t>(elapsed.count())};
    co_return result;
}

} // namespace services::deploy::executor
