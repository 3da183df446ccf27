// The transfer children of a sync step as supervised runs, and the outcome each run gives.
#include "services/deploy/transfer.h"

#include <string_view>
#include <utility>

#include "process/child.h"
#include "process/run.h"
#include "services/deploy/trust.h"
#include "services/git/git_run.h"
#include "json/utf8.h"

namespace services::deploy {

namespace {

// Once rsync has exited or been killed its output ends at once, unless something it started
// still holds the pipes: that is not worth waiting for.
constexpr std::chrono::seconds rsync_capture_grace{2};

sync::RsyncOutcome failure(std::string text) {
    return {.stdout_text = {}, .stderr_text = text, .error_message = std::move(text), .exit_code = std::nullopt};
}

sync::RsyncOutcome captured(const process::RunOutput& output) {
    return {.stdout_text = json::to_utf8_lossy(output.out),
            .stderr_text = json::to_utf8_lossy(output.err),
            .error_message = std::nullopt,
            .exit_code = output.status.code,
            .truncated = output.out_truncated || output.err_truncated};
}

void mask_secrets(sync::RsyncOutcome& outcome) {
    outcome.stdout_text = trust::redact_diff(outcome.stdout_text);
    outcome.stderr_text = trust::redact_diff(outcome.stderr_text);
}

// A run whose group was killed: what it captured, with why it was killed, when its output ended
// in time; else the failure text alone.
sync::RsyncOutcome killed(const process::RunOutput& output, std::string undrained, std::string why) {
    if (!output.drained)
        return failure(std::move(undrained));
    auto outcome = captured(output);
    outcome.error_message = std::move(why);
    return outcome;
}

// A transfer's run as the step sees it.
sync::RsyncOutcome rsync_outcome(const process::RunOutput& output) {
    switch (output.ended) {
    case process::Ended::Exited:
        if (!output.drained)
            return failure("rsync capture exceeded the grace period and was killed.");
        return captured(output);
    case process::Ended::Stopped:
        return killed(output, "rsync was cancelled by the user.", "cancelled by user");
    case process::Ended::TimedOut:
        return killed(output, "rsync exceeded the 30-minute timeout and was killed.", "rsync timed out");
    }
    return captured(output);
}

} // namespace

namespace sync {

runtime::Task<Result<RsyncOutcome>> run_rsync(RsyncArgv argv, RsyncHandle handle,
                                              std::optional<std::vector<std::string>> environment,
                                              std::chrono::seconds time_limit) {
    auto command = CO_TRY(build_subprocess(argv.argv));
    const std::string program = command.argv.front();
    // In the slot until rsync has ended: the run's cancel reaches it through its stop.
    handle.slot->put(handle.cancel);
    process::RunOptions options{.argv = std::move(command.argv),
                                .cap = transfer_output_cap_bytes,
                                .environment = std::move(environment),
                                .limit = time_limit,
                                .stop = handle.cancel.get_token(),
                                .grace = std::chrono::milliseconds::zero(),
                                .linger = rsync_capture_grace,
                                .drain = rsync_capture_grace,
                                .reader_name = "rsync-output"};
    auto run = process::run(std::move(options));
    auto ran = co_await std::move(run);
    handle.slot->clear();
    RsyncOutcome outcome;
    if (!ran && ran.error().code == "CANCELLED")
        outcome = failure("rsync was cancelled by the user.");
    else if (!ran)
        outcome = failure("rsync could not be started: " + process::Child::start_failure_reason(ran.error(), program));
    else
        outcome = rsync_outcome(*ran);
    mask_secrets(outcome);
    co_return outcome;
}

} // namespace sync

namespace git_push {

runtime::Task<Result<GitPushOutcome>> run_git_push(GitPushArgv argv, GitPushHandle handle,
                                                   std::optional<std::vector<std::string>> environment,
                                                   std::chrono::seconds time_limit) {
    if (argv.argv.empty())
        co_return std::unexpected(AppError::validation("git push argv is empty."));
    std::stop_source stop;
    // In the slot for the whole push: a cancel kills it while its output is still being read.
    handle.slot->put(stop);
    git::Invocation push{.args = std::vector<std::string>(argv.argv.begin() + 1, argv.argv.end()),
                         .hooks = git::Hooks::Off,
                         .environment = git::Environment::User,
                         .extra_environment = std::move(environment).value_or(std::vector<std::string>{}),
                         .options = {.cap = sync::transfer_output_cap_bytes,
                                     .limit = time_limit,
                                     .stop = stop.get_token(),
                                     .grace = std::chrono::milliseconds::zero(),
                                     .reader_name = "git-push-output"},
                         .program = argv.argv.front()};
    auto run = git::run(std::move(push));
    auto ran = co_await std::move(run);
    handle.slot->clear();
    GitPushOutcome outcome;
    if (!ran && ran.error().code == "CANCELLED")
        outcome = failure("git push timed out");
    else if (!ran)
        outcome = failure("git push could not be started: " +
                          process::Child::start_failure_reason(ran.error(), argv.argv.front()));
    else if (ran->ended == process::Ended::TimedOut)
        outcome = failure("git push timed out");
    else
        outcome = captured(*ran);
    mask_secrets(outcome);
    co_return outcome;
}

} // namespace git_push

} // namespace services::deploy
