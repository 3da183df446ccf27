// The names a git-push deployment may push: what `git check-ref-format --branch` accepts, decided
// here without git (git would expand "@{-1}" and the like against the project first). Pure
// functions; safe on any thread.
#pragma once

#include <string_view>

#include "error/result.h"

namespace services::deploy::git_branch {

// True when "refs/heads/<name>" is one ordinary branch git would create: no byte below 0x20 nor
// 0x7F, none of space ~ ^ : ? * [ \, no "..", "@{" or "//", no "/" at either end, no component
// that starts with "." or ends with ".lock", no final ".", not "HEAD", no leading "-". Bytes from
// 0x80 up pass as they are, as with git.
bool is_valid(std::string_view name);

// VALIDATION "Branch name cannot start with '-'." for a leading "-", "Branch name is not a valid
// git branch name." for any other name is_valid refuses.
Result<void> check(std::string_view name);

} // namespace services::deploy::git_branch
