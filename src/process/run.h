// run: start a program, collect its output under a cap and wait for its end, in one call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "process/child.h"
#include "runtime/task.h"

namespace process {

struct RunOptions {
    // As Options::argv: no shell; found on PATH without a "/".
    std::vector<std::string> argv{};
    // Bytes kept of each of standard output and standard error; the rest is read and dropped.
    std::size_t cap = 1024 * 1024;
    // Everything the program reads on its standard input; none: /dev/null.
    std::optional<std::string> input{};
    std::optional<std::vector<std::string>> environment{};
    std::optional<std::filesystem::path> working_directory{};
};

struct RunOutput {
    ExitStatus status{};
    std::string out{};
    std::string err{};
    bool out_truncated = false;
    bool err_truncated = false;
};

// Waits until the program has exited and both streams have ended (a process it left behind that
// holds them keeps the wait going). Errors: those of Child::spawn; CANCELLED when the waiting task
// is cancelled, in which case the program's group is killed.
//   auto out = CO_TRY(co_await process::run({.argv = {"git", "-C", dir, "rev-parse", "HEAD"}, .cap = 64 * 1024}));
runtime::Task<Result<RunOutput>> run(RunOptions options);

// The same on the calling thread, for code already on the blocking pool (never a runtime worker).
Result<RunOutput> run_blocking(RunOptions options);

} // namespace process
