#include "services/deploy/transfer.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "json/utf8.h"
#include "process/child.h"
#include "runtime/runtime.h"
#include "services/deploy/trust.h"

namespace services::deploy {

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that a cancel feels immediate, long enough that polling costs nothing.
constexpr std::chrono::milliseconds rsync_poll_interval{150};
// Once rsync has exited or been killed its output ends at once, unless something it started
// still holds the pipes: that is not worth waiting for.
constexpr std::chrono::seconds rsync_capture_grace{2};

// The output a child's reader thread keeps for the run that waits on it.
struct KeptOutput {
    std::mutex mutex;
    std::string out;
    std::string err;
};

process::OutputOptions keep_into(std::shared_ptr<KeptOutput> kept, std::string KeptOutput::*stream) {
    return {.on_chunk =
                [kept = std::move(kept), stream](std::string_view bytes) {
                    std::lock_guard lock(kept->mutex);
                    ((*kept).*stream).append(bytes);
                },
            .cap_bytes = sync::transfer_output_cap_bytes};
}

void capture_output(process::Options& options, const std::shared_ptr<KeptOutput>& kept) {
    options.output = keep_into(kept, &KeptOutput::out);
    options.error = keep_into(kept, &KeptOutput::err);
}

// The system's reason from the process layer's "Could not start <program>: <reason>".
std::string start_failure_reason(const AppError& error, std::string_view program) {
    const std::string prefix = "Could not start " + std::string{program} + ": ";
    if (error.message.starts_with(prefix))
        return error.message.substr(prefix.size());
    return error.message;
}

sync::RsyncOutcome failure(std::string text) {
    return {.stdout_text = {}, .stderr_text = text, .error_message = std::move(text), .exit_code = std::nullopt};
}

sync::RsyncOutcome captured(const process::Child& child, KeptOutput& kept, const process::ExitStatus& status) {
    std::lock_guard lock(kept.mutex);
    return {.stdout_text = json::to_utf8_lossy(kept.out),
            .stderr_text = json::to_utf8_lossy(kept.err),
            .error_message = std::nullopt,
            .exit_code = status.code,
            .truncated = child.truncated(process::Stream::Output) || child.truncated(process::Stream::Error)};
}

void mask_secrets(sync::RsyncOutcome& outcome) {
    outcome.stdout_text = trust::redact_diff(outcome.stdout_text);
    outcome.stderr_text = trust::redact_diff(outcome.stderr_text);
}

// The child's exit once both its streams have ended; nullopt when the wait was cancelled.
runtime::Task<std::optional<process::ExitStatus>> finished(std::shared_ptr<process::Child> child) {
    const bool ended = co_await child->output_end_async();
    if (!ended)
        co_return std::nullopt;
    auto status = co_await child->exit_async();
    co_return status;
}

// Spawns with the output kept into `kept`; the child, or the system's reason it did not start.
std::expected<std::shared_ptr<process::Child>, std::string>
start_child(process::Options options, std::optional<std::vector<std::string>> environment,
            const std::shared_ptr<KeptOutput>& kept, std::string reader_name) {
    const std::string program = options.argv.front();
    if (environment)
        options.environment = std::move(environment);
    capture_output(options, kept);
    options.reader_name = std::move(reader_name);
    auto spawned = process::Child::spawn(std::move(options));
    if (!spawned)
        return std::unexpected(start_failure_reason(spawned.error(), program));
    return std::make_shared<process::Child>(std::move(*spawned));
}

} // namespace

namespace sync {

runtime::Task<Result<RsyncOutcome>> run_rsync(RsyncArgv argv, RsyncHandle handle,
                                              std::optional<std::vector<std::string>> environment,
                                              std::chrono::seconds time_limit) {
    auto options = CO_TRY(build_subprocess(argv.argv));
    auto kept = std::make_shared<KeptOutput>();
    auto started = start_child(std::move(options), std::move(environment), kept, "rsync-output");
    if (!started)
        co_return failure("rsync could not be started: " + started.error());
    std::shared_ptr<process::Child> child = std::move(*started);
    handle.slot->put(child);

    const auto wait_start = Clock::now();
    bool cancelled = false;
    bool timed_out = false;
    while (true) {
        // A cancel that took the child out of the slot has ended it.
        if (!handle.slot->holds_child() || child->wait_exit(Clock::duration::zero()).has_value())
            break;
        if (handle.cancel_requested()) {
            cancelled = true;
            break;
        }
        if (Clock::now() - wait_start >= time_limit) {
            timed_out = true;
            break;
        }
        const bool slept = co_await runtime::sleep_for(rsync_poll_interval);
        if (!slept) {
            cancelled = true;
            break;
        }
    }
    if (cancelled || timed_out)
        (void)child->kill();

    auto finishing = finished(child);
    auto done = co_await runtime::with_timeout(rsync_capture_grace, std::move(finishing));
    RsyncOutcome outcome;
    if (!done || !*done) {
        (void)child->kill();
        if (cancelled)
            outcome = failure("rsync was cancelled by the user.");
        else if (timed_out)
            outcome = failure("rsync exceeded the 30-minute timeout and was killed.");
        else
            outcome = failure("rsync capture exceeded the grace period and was killed.");
    } else {
        outcome = captured(*child, *kept, **done);
        if (cancelled)
            outcome.error_message = "cancelled by user";
        else if (timed_out)
            outcome.error_message = "rsync timed out";
    }
    (void)handle.slot->take();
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
    auto kept = std::make_shared<KeptOutput>();
    auto started =
        start_child(process::Options{.argv = std::move(argv.argv)}, std::move(environment), kept, "git-push-output");
    if (!started)
        co_return failure("git push could not be started: " + started.error());
    std::shared_ptr<process::Child> child = std::move(*started);
    // In the slot for the whole push: a cancel kills it while its output is still being read.
    handle.slot->put(child);

    auto finishing = finished(child);
    auto done = co_await runtime::with_timeout(time_limit, std::move(finishing));
    GitPushOutcome outcome;
    if (!done || !*done) {
        (void)child->kill();
        outcome = failure("git push timed out");
    } else {
        outcome = captured(*child, *kept, **done);
    }
    (void)handle.slot->take();
    mask_secrets(outcome);
    co_return outcome;
}

} // namespace git_push

} // namespace services::deploy
