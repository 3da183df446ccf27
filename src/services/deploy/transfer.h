// The transfer children of a sync step: one rsync or one git push, a supervised run of the
// child-process layer whose stop sits in the run's child slot so the run's cancel kills its group
// at once, bounded in time and with its output kept up to a cap per stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/git_push.h"
#include "services/deploy/sync.h"

namespace services::deploy::sync {

// Bytes kept of each output stream of a transfer child; the rest is read and dropped.
inline constexpr std::size_t transfer_output_cap_bytes = 262'144;
// A transfer that has not ended by then is killed: long enough for a large first upload over a
// slow line, short enough that a hung connection does not hold the profile for hours.
inline constexpr std::chrono::seconds transfer_time_limit{1800};

// What a transfer child gave: its kept output (secrets masked), its exit code when it exited by
// itself, and why it failed when it did without a usable result.
struct RsyncOutcome {
    std::string stdout_text{};
    // The kept standard error, or the failure text.
    std::string stderr_text{};
    std::optional<std::string> error_message{};
    std::optional<int> exit_code{};
    // Either stream went over the cap.
    bool truncated = false;

    bool operator==(const RsyncOutcome&) const = default;
};

// Runs rsync from its argument vector (no shell) with its stop in the handle's slot; the handle's
// cancel, the slot's kill or the time limit kills its process group (its ssh too) at once, and
// once rsync has exited its output may stay open for two seconds more. `environment`: the child's
// "NAME=value" entries, none for this process's. Error: VALIDATION "rsync command arguments are
// empty."; every later failure is in the outcome.
runtime::Task<Result<RsyncOutcome>> run_rsync(RsyncArgv argv, RsyncHandle handle,
                                              std::optional<std::vector<std::string>> environment = std::nullopt,
                                              std::chrono::seconds time_limit = transfer_time_limit);

} // namespace services::deploy::sync

namespace services::deploy::git_push {

using GitPushOutcome = sync::RsyncOutcome;

// Runs git push from the argument vector (never from its text; its first word is the program)
// through the git runner, acting as the user with the repository's hooks off, with its stop in
// the handle's slot while it runs and its output is read, so the run's cancel kills its process
// group at once; at the time limit the group is killed and the outcome is "git push timed out".
// `environment`: "NAME=value" entries added to git's own (GIT_SSH_COMMAND for a push over SSH).
// Error: VALIDATION "git push argv is empty."; every later failure is in the outcome.
runtime::Task<Result<GitPushOutcome>> run_git_push(GitPushArgv argv, GitPushHandle handle,
                                                   std::optional<std::vector<std::string>> environment = std::nullopt,
                                                   std::chrono::seconds time_limit = sync::transfer_time_limit);

} // namespace services::deploy::git_push
