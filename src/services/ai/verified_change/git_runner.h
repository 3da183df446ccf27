// Every git command of a verified change: in the user's work tree, hooks, file-system monitors and
// external diff programs off, a cleared environment, the patch as input, a 30-second limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/verified_change/evidence.h"

namespace services::ai::verified_change {

// How long one git command may take once it has started (tests shorten it).
inline constexpr std::chrono::seconds git_limit{30};

// Runs git with the arguments in the work tree, the input (when given) on its standard input.
// git failing is a GitResult with success false; SETUP when git cannot be started or waited for,
// CANCELLED "Git verification exceeded the 30 second limit." past the limit (git's group killed).
runtime::Task<Result<GitResult>> run_git(std::filesystem::path work_tree, std::vector<std::string> arguments,
                                         std::optional<std::string> input,
                                         std::chrono::milliseconds limit = git_limit);

} // namespace services::ai::verified_change
