// The git state of a deploy profile's local folder, its diff for display and committing all of
// its changes, read from the local git program's text output (the repository is never opened
// here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "services/git/git_run.h"

namespace services::deploy::git_local {

// Lines of `git status --short` kept (the first ones in git's order) and log entries read.
inline constexpr std::size_t changed_files_limit = 200;
inline constexpr int log_entries_limit = 50;
// A diff longer than this is cut back to a character boundary for display.
inline constexpr std::size_t diff_display_limit_bytes = 65'536;
inline constexpr std::string_view diff_truncated_marker = "\n\u2026 diff truncated for display \u2026\n";
inline constexpr std::size_t commit_message_limit_characters = 500;

// The git state of one folder at one moment. Its JSON form has the keys repository, revision,
// branch, dirty, ahead, behind, log, changedFiles and note, in this order.
struct LocalSnapshot {
    // The folder is a git working tree.
    bool repository = false;
    // Full commit id of HEAD.
    std::optional<std::string> revision{};
    // The text of git's status header up to "...": a branch name, "No commits yet on main",
    // "HEAD (no branch)".
    std::optional<std::string> branch{};
    // At least one changed or untracked entry.
    bool dirty = false;
    // Commits on HEAD the upstream lacks, and the other way round; none without an upstream.
    std::optional<std::int64_t> ahead{};
    std::optional<std::int64_t> behind{};
    // "<abbreviated id> <subject>", newest first.
    std::vector<std::string> log{};
    // Short-status lines ("XY path") without trailing whitespace.
    std::vector<std::string> changed_files{};
    // "Path is not a Git repository." for a folder that is not one.
    std::optional<std::string> note{};

    bool operator==(const LocalSnapshot&) const = default;
};

// Every function blocks its thread until each git it starts has ended, without a time limit:
// call them from the blocking pool. git runs through services::git, acting as the user, with the
// repository's hooks off except for the commit. They keep no state; two calls on one folder may
// meet git's own index lock.

// The snapshot. A folder that is not a repository, or where git cannot run, gives the
// not-a-repository snapshot. Failure: VALIDATION "Local path does not exist." when the folder's
// metadata cannot be read.
Result<LocalSnapshot> read_local_snapshot(const std::filesystem::path& folder);

// The commit the reference names (`git rev-parse --verify --quiet <ref>^{commit}`), or none when
// the folder is no repository, the reference names no commit or git cannot run. Blocks: call it
// from the blocking pool.
std::optional<std::string> read_commit(const std::filesystem::path& folder, std::string_view ref);

// `git diff --no-color [-- paths...]` (unstaged changes of tracked files), empty when git fails,
// cut to diff_display_limit_bytes plus the marker, with secret-looking values masked.
// Failure: VALIDATION "Local path does not exist.".
Result<std::string> read_local_diff(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// Stages every change (`git add -A`) and commits it with the trimmed message under the user's
// own git configuration (hooks, identity); the snapshot read afterwards. Failures: VALIDATION
// "Local path does not exist.", "Commit message cannot be empty.", "Commit message is too long
// (max 500 characters).", "Local path is not a Git repository. Run `git init` in the project
// folder first.", "Nothing to commit — the working tree is clean.", or git's own failure (the
// changes then stay staged).
Result<LocalSnapshot> commit_all(const std::filesystem::path& folder, std::string_view message);

} // namespace services::deploy::git_local
