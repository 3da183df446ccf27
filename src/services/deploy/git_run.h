// run_git: the local git program started on the child-process layer, for the deploy code and
// every other feature that reads or changes a local repository.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "error/result.h"
#include "process/run.h"

namespace services::deploy::git_local {

// Bytes kept of each of git's output streams; the rest is read and dropped. The largest text
// read here is a diff, which is cut to 64 KiB for display anyway.
inline constexpr std::size_t git_output_cap_bytes = 1024 * 1024;

// Runs "git" (found on PATH) with the arguments, each one argument (no shell), in the folder,
// with /dev/null as its input and this process's environment, and waits for its exit and the
// end of both streams on the calling thread, without a time limit: call it from the blocking
// pool, never from a runtime worker. Each stream keeps at most `cap_bytes` bytes (the flags say
// whether it was cut), raw as git wrote them. When git is ended by a signal, whatever is left of
// its process group (a hook, ssh, a helper) is killed before the streams are awaited.
// Failure: SETUP "Git is not available on PATH." when git cannot be started (missing, or the
// folder cannot be entered), with a warning logged.
Result<process::RunOutput> run_git_output(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          std::size_t cap_bytes = git_output_cap_bytes);

// As run_git_output, and git's standard output decoded as UTF-8 (U+FFFD for invalid bytes),
// untrimmed. Any end other than exit code 0: VALIDATION "git <args joined by blanks> failed:
// <standard error decoded and trimmed, or 'no output'>".
Result<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args);

} // namespace services::deploy::git_local
