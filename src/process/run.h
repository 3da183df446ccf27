// run: start a program, collect its output under a cap and wait for its end, in one call; under a
// time limit and a stop signal when the caller gives them, with its output streamed as it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "process/child.h"
#include "runtime/task.h"

namespace process {

struct RunOptions {
    // As Options::argv: no shell; found on PATH without a "/".
    std::vector<std::string> argv{};
    // Bytes kept of each of standard output and standard error, and handed to the callbacks below;
    // the rest is read and dropped.
    std::size_t cap = 1024 * 1024;
    // Everything the program reads on its standard input; none: /dev/null.
    std::optional<std::string> input{};
    std::optional<std::vector<std::string>> environment{};
    std::optional<std::filesystem::path> working_directory{};

    // How long the program and its output may take in all; past it the group is ended (below) and
    // the run ends TimedOut. None: as long as it takes.
    std::optional<std::chrono::milliseconds> limit{};
    // Once a stop is requested here, the group is ended (below) and the run ends Stopped. The
    // first signal goes out at once, on the thread that requested the stop.
    std::stop_token stop{};
    // Ending the group: SIGTERM to it, then SIGKILL once this much has passed without the program
    // and its output ending; zero: SIGKILL at once. The child layer's own SIGKILL after
    // Child::stop_grace bounds it from above.
    std::chrono::milliseconds grace = Child::stop_grace;
    // How long the output may stay open once the program has exited by itself (something it
    // started still holds the pipes); past it the rest of its group is killed. None: as long as
    // the limit allows. A program ended by a signal takes the rest of its group along at once.
    std::optional<std::chrono::milliseconds> linger{};
    // How long the output is still read once the group was killed: a process that left the group
    // may hold the pipes for good.
    std::chrono::milliseconds drain{2000};
    // Each complete line of a stream without its "\n" (an unterminated last line comes at the end),
    // on the child's reader thread, in the order the program wrote them.
    std::function<void(Stream stream, std::string_view line)> on_line{};
    // The bytes of a stream as they are read, on the reader thread.
    std::function<void(Stream stream, std::string_view bytes)> on_chunk{};
    // The reader thread's name.
    std::string reader_name = "process-run";
};

// How a run ended.
enum class Ended {
    // By itself: `status` says how.
    Exited,
    // At RunOptions::limit.
    TimedOut,
    // By RunOptions::stop.
    Stopped,
};

struct RunOutput {
    // How the program ended (after a timeout or a stop, usually the signal that ended it); both
    // fields empty when its end was not seen within the drain.
    ExitStatus status{};
    std::string out{};
    std::string err{};
    bool out_truncated = false;
    bool err_truncated = false;
    Ended ended = Ended::Exited;
    // False when the group had to be killed and its output still had not ended within the drain
    // (or the linger ran out): what was read until then is kept.
    bool drained = true;
};

// Waits until the program has exited and both streams have ended, supervised as the options say:
// without a limit, a linger or a stop, a process it left behind that holds the streams keeps the
// wait going. Errors: those of Child::spawn; CANCELLED "Waiting for <program> was cancelled." when
// the waiting task is cancelled, in which case the program's group is killed.
//   auto out = CO_TRY(co_await process::run({.argv = {"ssh-keyscan", "-p", port, "--", host}, .cap = 64 * 1024}));
//   auto r = CO_TRY(co_await process::run({.argv = argv, .limit = 30s, .stop = token, .on_line = emit_line}));
runtime::Task<Result<RunOutput>> run(RunOptions options);

// The same on the calling thread, for code already on the blocking pool or a thread of its own
// (never a runtime worker).
Result<RunOutput> run_blocking(RunOptions options);

} // namespace process
