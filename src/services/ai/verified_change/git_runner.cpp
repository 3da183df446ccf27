// The git runner of verified changes: one supervised git run, its output decoded, hashed whole,
// then redacted and cut for display.
#include "services/ai/verified_change/git_runner.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "error/os_error.h"
#include "process/child.h"
#include "services/ai/safety/redact.h"
#include "services/git/git_run.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::verified_change {

namespace {

// The most characters of git's output a check shows.
constexpr std::size_t output_max_chars = 16'000;

GitResult result_of(const process::RunOutput& ran) {
    const std::string out = json::to_utf8_lossy(ran.out);
    const std::string combined = out + json::to_utf8_lossy(ran.err);
    const std::string redacted = redact::redact(combined).text;
    return {.output = std::string(json::first_characters(storage::models::trim(redacted), output_max_chars)),
            .output_hash = sha256_hex(combined),
            .stdout_text = out,
            .exit_code = ran.status.code,
            .success = ran.status.success()};
}

} // namespace

runtime::Task<Result<GitResult>> run_git(std::filesystem::path work_tree, std::vector<std::string> arguments,
                                         std::optional<std::string> input, std::chrono::milliseconds limit) {
    services::git::Invocation invocation{
        .args = std::move(arguments),
        .folder = std::move(work_tree),
        .hooks = services::git::Hooks::Off,
        .environment = services::git::Environment::Minimal,
        // The user's global configuration in HOME applies, the machine-wide one does not.
        .extra_environment = {"GIT_CONFIG_NOSYSTEM=1"},
        // The output hash covers every byte, so nothing may be dropped. The input is a memory
        // file: no write can block on a git that does not read.
        .options = {.cap = std::numeric_limits<std::size_t>::max(),
                    .input = std::move(input),
                    .limit = limit,
                    .reader_name = "git-verify"},
    };
    auto ran = co_await services::git::run(std::move(invocation));
    if (!ran) {
        if (ran.error().code == "SETUP")
            co_return std::unexpected(
                AppError::setup("Could not start Git verification: " +
                                process::Child::start_failure_reason(ran.error(), "git")));
        co_return std::unexpected(std::move(ran).error());
    }
    if (ran->ended == process::Ended::TimedOut)
        co_return std::unexpected(AppError::cancelled("Git verification exceeded the " +
                                                      std::to_string(git_limit.count()) + " second limit."));
    // Neither an exit code nor a signal: something else in this process took git's status.
    if (!ran->status.code && !ran->status.signal)
        co_return std::unexpected(
            AppError::setup("Could not finish Git verification: " + error::os_error_text(ECHILD)));
    co_return result_of(*ran);
}

} // namespace services::ai::verified_change
