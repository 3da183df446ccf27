// The one place the local git program runs: with the repository-safety settings (no repository
// hooks unless asked, no file-system monitor, no external diff program, no prompt) and an explicit
// environment, on the child-process layer's supervised run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "process/run.h"
#include "runtime/task.h"

namespace services::git {

// Whether the repository's hooks (and a core.hooksPath of the user's) run.
enum class Hooks {
    // Pointed at disabled_hooks_path(), where git finds none.
    Off,
    // As the repository and the user's configuration have them (a commit made for the user).
    Repository,
};

// Which variables of this process's environment git gets, besides what the runner and the
// caller set. Nothing else of this process's environment reaches git (no GIT_DIR, GIT_ASKPASS,
// SSH_ASKPASS or DISPLAY of the desktop session).
enum class Environment {
    // HOME, USERPROFILE, PATH, LANG, LC_ALL and LC_CTYPE: git finds itself, the user's global
    // configuration and the language.
    Minimal,
    // Minimal, and what git needs to act as the user: the configuration locations, the author and
    // committer identity, the time zone and temporary folder, the SSH agent, TLS certificates,
    // proxies and the session bus of the desktop's credential stores.
    User,
};

// The hooks folder git is handed while hooks are off: /dev/null, where git finds no hook and which
// nobody can turn into a folder (one in the shared temporary directory anyone could create and fill
// with hooks).
std::filesystem::path disabled_hooks_path();

// One git command.
struct Invocation {
    // git's arguments ("git" itself not included), each one argument.
    std::vector<std::string> args{};
    // Where git runs; none: this process's working folder.
    std::optional<std::filesystem::path> folder{};
    Hooks hooks = Hooks::Off;
    Environment environment = Environment::Minimal;
    // "NAME=value" entries the caller adds (GIT_SSH_COMMAND for a push over SSH); they replace a
    // copied variable of the same name.
    std::vector<std::string> extra_environment{};
    // The rest of the run (input, cap, limit, stop, grace, linger, drain, callbacks, reader name);
    // its argv, environment and working folder are set from the fields above.
    process::RunOptions options{};
    // The program: "git" found on PATH, or the first word of a git command line built beforehand.
    std::string program = "git";
};

// The child-process options of the invocation: the program and arguments (with "--no-ext-diff"
// after a first argument "diff", so no external diff program runs), the environment built as
// Environment says plus GIT_TERMINAL_PROMPT=0 and the safety settings as configuration entries of
// the command (GIT_CONFIG_COUNT, which git reads as it reads `-c` options, so a command line built
// beforehand runs as it is written): core.fsmonitor=false, core.askPass= (empty, so no helper
// program asks) and, with Hooks::Off, core.hooksPath=disabled_hooks_path().
process::RunOptions run_options(Invocation invocation);

// Runs the invocation under its options (process::run): git's exit, whatever its status, is an
// output, not an error. Errors: those of process::run (SETUP when git cannot start, CANCELLED).
runtime::Task<Result<process::RunOutput>> run(Invocation invocation);
// The same on the calling thread (the blocking pool, never a runtime worker).
Result<process::RunOutput> run_blocking(Invocation invocation);

// Bytes kept of each of git's output streams by the helpers below; the rest is read and dropped.
// The largest text read through them is a diff, which is cut to 64 KiB for display anyway.
inline constexpr std::size_t git_output_cap_bytes = 1024 * 1024;

// Runs "git" (found on PATH) with the arguments in the folder, acting as the user
// (Environment::User), with /dev/null as its input, and waits for its exit and the end of both
// streams on the calling thread, without a time limit: call it from the blocking pool, never from
// a runtime worker. Each stream keeps at most `cap_bytes` bytes (the flags say whether it was
// cut), raw as git wrote them. When git is ended by a signal, whatever is left of its process
// group (a hook, ssh, a helper) is killed before the streams are awaited.
// Failure: SETUP "Git is not available on PATH." when git cannot be started (missing, or the
// folder cannot be entered), with a warning logged.
Result<process::RunOutput> run_git_output(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          std::size_t cap_bytes = git_output_cap_bytes, Hooks hooks = Hooks::Off);

// As run_git_output, and git's standard output decoded as UTF-8 (U+FFFD for invalid bytes),
// untrimmed. Any end other than exit code 0: VALIDATION "git <args joined by blanks> failed:
// <standard error decoded and trimmed, or 'no output'>".
Result<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                            Hooks hooks = Hooks::Off);

} // namespace services::git
