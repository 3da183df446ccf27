// The git push of a git-push deployment: the argument vector that starts git, the plan's text
// of it and the display text. Pure functions; safe on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "services/deploy/child_slot.h"

namespace services::deploy::git_push {

// What the push reads of a deploy profile.
struct GitPushProfile {
    // "rsync", "git_push" or "sftp".
    std::string sync_strategy{};
    std::string local_path{};
    std::optional<std::string> bare_repo_url{};
    std::string branch{};
};

struct GitPushArgv {
    // "git" first: what a run starts. A path or URL with blanks stays one argument.
    std::vector<std::string> argv{};
    // The arguments joined with single spaces, unquoted: the plan's text, never split to run.
    std::string command_line{};
    std::string display{};
};

// VALIDATION for a profile that is not git_push, lacks a usable bare repository URL or branch,
// whose URL could be read as an option, or whose branch git refuses (git_branch::check).
Result<GitPushArgv> build_git_push_argv(const GitPushProfile& profile);

// A run's git push slot. Copies share the slot.
struct GitPushHandle {
    std::shared_ptr<ChildSlot> slot = std::make_shared<ChildSlot>();
};

} // namespace services::deploy::git_push
