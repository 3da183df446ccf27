// The step executor: local commands through the system shell, remote commands over the host's
// terminal session, sync steps through run_sync_step; and the records a step execution gives.
#include "services/deploy/executor.h"

#include <chrono>
#include <memory>
#include <utility>

#include "json/utf8.h"
#include "process/child.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "services/deploy/output_batcher.h"
#include "services/deploy/run_events.h"
#include "services/deploy/trust.h"
#include "services/ssh/service.h"

namespace services::deploy::executor {

namespace {

using Clock = std::chrono::steady_clock;

// How long a local or remote command may run.
constexpr std::chrono::seconds step_limit{2700};
// The same 45 minutes as step_limit, in the unit exec_on_host takes: 2,700 s × 1,000 = 2,700,000
// ms. Change both together, and the "45-minute" texts of the two timeout failures with them.
constexpr std::uint64_t remote_timeout_ms = 2'700'000;
// 256 × 1024 bytes for each stream, not for both together. The batchers, process::run and
// exec_on_host all get this same cap.
constexpr std::size_t output_cap_bytes = 262'144;
constexpr std::string_view shell = "/bin/sh";

// Both output streams of one running command. Fed on the thread that reads it; read by the step once
// the output has ended.
struct StepOutput {
    // Both batchers send through the same emitter and differ only in the stream name they pass on,
    // which must stay "stdout" or "stderr" for OutputEmitter.
    explicit StepOutput(const OutputEmitter& emitter)
        : out("stdout", emitter, output_cap_bytes), err("stderr", emitter, output_cap_bytes) {}

    OutputBatcher out;
    OutputBatcher err;
};

// Runs the command through the shell and waits for its end. Without a working directory the option
// stays empty, as for a verify step. A command that ran to its end gives its exit code and kept
// output; one that did not start or ran out of time gives only a message.
runtime::Task<StepOutcome> run_local_step(model::DeployStep step, ExecutorContext context,
                                          std::optional<std::filesystem::path> working_directory) {
    // Shared with the chunk callback, which runs on the reading thread and so needs its own hold
    // on the batchers.
    auto output = std::make_shared<StepOutput>(make_output_emitter(context, step));
    // The run's cancel lets a local step finish: only the limit ends it early, and then whatever
    // the command started goes with it at once (the shell leads its own process group).
    process::RunOptions options{
        .argv = {std::string(shell), "-c", step.command},
        .cap = output_cap_bytes,
        .working_directory = std::move(working_directory),
        .limit = step_limit,
        .grace = std::chrono::milliseconds::zero(),
        .on_chunk = [output](process::Stream stream, std::string_view bytes) {
            (stream == process::Stream::Error ? output->err : output->out).feed(bytes);
        },
        .reader_name = "deploy-step",
    };
    auto run = process::run(std::move(options));
    auto ran = co_await std::move(run);
    if (!ran)
        co_return StepOutcome::failed("Could not start step: " + process::Child::start_failure_reason(ran.error(), shell));
    // Any end other than a normal exit is reported as the timeout, since the limit is the one
    // thing set here that stops the command early.
    if (ran->ended != process::Ended::Exited)
        co_return StepOutcome::failed("Step exceeded the 45-minute timeout.");
    // Both streams are finished before kept_text() and truncated() are read below.
    output->out.finish();
    output->err.finish();

    const std::optional<int> code = ran->status.code;
    // An empty code compares unequal to 0, so a command that ended without an exit code counts as
    // failed and its exit_code stays empty. Output is marked truncated when either the batchers or
    // process::run cut it.
    co_return StepOutcome{
        .status = code == 0 ? model::DeployStepStatus::Success : model::DeployStepStatus::Failed,
        .exit_code = code ? std::optional<std::int64_t>(*code) : std::nullopt,
        .stdout_text = output->out.kept_text(),
        .stderr_text = output->err.kept_text(),
        .error_message = std::nullopt,
        .truncated = output->out.truncated() || output->err.truncated() || ran->out_truncated || ran->err_truncated,
    };
}

// Unlike the local step, the batchers serve only the live output events here; the outcome's text
// comes from the bytes in the SSH answer.
runtime::Task<StepOutcome> run_remote_step(model::DeployStep step, ExecutorContext context) {
    if (!context.ssh)
        co_return StepOutcome::failed("No SSH service attached. Connect to the host before running remote steps.");
    // Called on the session's thread until the command's answer is sent; finished here after it.
    auto output = std::make_shared<StepOutput>(make_output_emitter(context, step));
    // The callback co-owns the batchers: after a timeout this coroutine returns while the
    // session's thread may still be calling it. Any stream name but "stderr" counts as stdout.
    ssh::model::OutputCallback on_output = [output](std::string_view stream, std::string_view text) {
        (stream == "stderr" ? output->err : output->out).feed(text);
    };
    auto exec = context.ssh->exec_on_host(context.host_id, step.command, remote_timeout_ms, output_cap_bytes,
                                          std::move(on_output));
    // Bounds the wait on this side too, so the step ends even when the service gives no answer
    // within its own timeout.
    auto answered = co_await runtime::with_timeout(step_limit, std::move(exec));
    if (!answered)
        co_return StepOutcome::failed("Remote step exceeded the 45-minute timeout.");
    // Two layers to unwrap: the outer one is empty after a timeout, the inner one holds the SSH
    // service's error. Only past both checks is there an ExecResult to read.
    if (!*answered)
        co_return StepOutcome::failed(answered->error().message);
    output->out.finish();
    output->err.finish();

    const ssh::model::ExecResult& result = **answered;
    const auto& exit = result.exit_status;
    // The bytes become valid UTF-8 first and are then masked, so the stored text of both streams
    // has passed redact_diff. A missing exit status counts as failed, as with local commands.
    co_return StepOutcome{
        .status = exit == 0u ? model::DeployStepStatus::Success : model::DeployStepStatus::Failed,
        .exit_code = exit ? std::optional<std::int64_t>(*exit) : std::nullopt,
        .stdout_text = trust::redact_diff(json::to_utf8_lossy(result.stdout_bytes)),
        .stderr_text = trust::redact_diff(json::to_utf8_lossy(result.stderr_bytes)),
        .error_message = std::nullopt,
        .truncated = result.truncated,
    };
}

std::string unsupported(const model::DeployStep& step) {
    return "Step kind " + std::string(model::display_name(step.kind)) + " with target " +
           std::string(model::display_name(step.target)) + " is not supported.";
}

// Picks the routine by kind first, then checks the target: sync and local commands need the local
// target, remote commands any other. A wrong pairing becomes a failed outcome and runs nothing.
runtime::Task<StepOutcome> dispatch(model::DeployStep step, ExecutorContext context, model::DeployProfile profile,
                                    storage::models::Host host) {
    using Kind = model::DeployStepKind;
    const bool local = step.target == model::DeployStepTarget::Local;
    switch (step.kind) {
    case Kind::Sync:
        if (!local)
            co_return StepOutcome::failed("rsync must run on the local machine, not over SSH.");
        co_return co_await run_sync_step(std::move(step), std::move(context), std::move(profile), std::move(host));
    case Kind::LocalExec: {
        if (!local)
            co_return StepOutcome::failed(unsupported(step));
        // Copied out as a path of its own, so the project folder becomes the command's working
        // directory.
        std::filesystem::path folder = profile.settings.local_path;
        co_return co_await run_local_step(std::move(step), std::move(context), std::move(folder));
    }
    case Kind::RemoteExec:
        if (local)
            co_return StepOutcome::failed(unsupported(step));
        co_return co_await run_remote_step(std::move(step), std::move(context));
    // Runs on the local machine whatever the step's target says, and without the project folder as
    // working directory.
    case Kind::Verify:
        co_return co_await run_local_step(std::move(step), std::move(context), std::nullopt);
    }
    // Reached only when the kind is none of the enumerators handled above, since each case
    // returns.
    co_return StepOutcome::failed(unsupported(step));
}

} // namespace

// The message is copied into stderr_text before it is moved into error_message. Braced
// initialisers run in order, so swapping the two would copy from a moved-from string.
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

OutputEmitter make_output_emitter(const ExecutorContext& context, const model::DeployStep& step) {
    // A callable that does nothing, not an empty std::function, because calling an empty one
    // throws std::bad_function_call.
    if (!context.app || !context.run_id)
        return [](std::string_view, std::string_view) {};
    // Captures copies, so the emitter stays valid after the context and step it was made from are
    // gone.
    return [app = *context.app, run_id = *context.run_id, step_id = step.id](std::string_view stream,
                                                                            std::string_view text) {
        runner::emit_output(app, run_id, step_id, stream, text);
    };
}

runtime::Task<StepResult> execute_step(model::DeployStep step, ExecutorContext context,
                                       model::DeployProfile profile, storage::models::Host host) {
    const auto started = Clock::now();
    // Copied before the step is moved into dispatch, as the result still needs the id.
    std::string step_id = step.id;
    StepOutcome outcome =
        co_await dispatch(std::move(step), std::move(context), std::move(profile), std::move(host));
    // Covers the whole dispatch, waiting included. The cast drops fractions: 1,999.9 ms is stored
    // as 1999.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    co_return StepResult{
        .step_id = std::move(step_id),
        .status = outcome.status,
        .exit_code = outcome.exit_code,
        .stdout_text = std::move(outcome.stdout_text),
        .stderr_text = std::move(outcome.stderr_text),
        .error_message = std::move(outcome.error_message),
        .truncated = outcome.truncated,
        .duration_ms = static_cast<std::uint64_t>(elapsed.count()),
    };
}

} // namespace services::deploy::executor
