// Child: one program started by this process, in its own process group, with its output read on
// a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "runtime/unique_fd.h"

namespace process {

// How a child ended: exactly one of the two is set (both are empty only when something outside
// this layer took the child's status first).
struct ExitStatus {
    // The exit code (0 to 255) of a child that exited.
    std::optional<int> code{};
    // The signal that ended it otherwise.
    std::optional<int> signal{};

    bool success() const { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

struct TerminalSize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;

    bool operator==(const TerminalSize&) const = default;
};

// A pseudo-terminal pair, opened before the child that takes it (Options::terminal).
class PseudoTerminal {
public:
    // The pair at the size (pixel sizes 0); SETUP "Could not open a pseudo-terminal: <os error>".
    static Result<PseudoTerminal> open(TerminalSize size);

private:
    friend class Child;
    PseudoTerminal(runtime::UniqueFd controller, runtime::UniqueFd terminal)
        : m_controller(std::move(controller)), m_terminal(std::move(terminal)) {}

    runtime::UniqueFd m_controller;
    runtime::UniqueFd m_terminal;
};

// The child's standard input: /dev/null, a pipe the owner writes (write_input) and closes
// (close_input), or Options::input_text, which the child reads to its end.
enum class Input { Null, Pipe, Text };

// Whether the output is read from the start, or only once the owner calls resume_output (an
// owner that must announce the child before its first output arrives).
enum class Reading { Started, Paused };

enum class Stream { Output, Error };

// What happens to one output stream. Every callback runs on the child's reader thread.
struct OutputOptions {
    // The bytes as they come, one call per read.
    std::function<void(std::string_view bytes)> on_chunk{};
    // Each complete line without its "\n"; an unterminated last line comes at the end.
    std::function<void(std::string_view line)> on_line{};
    // Once, after the last chunk and line: 0 at the end of the stream, else the errno of the read
    // that failed. Not called when the owner destroys the child before the stream ended.
    std::function<void(int read_error)> on_end{};
    // Bytes beyond this many are read and discarded, never delivered; the stream is then
    // truncated. The stream is still read to its end, so the child never meets a closed pipe.
    std::optional<std::size_t> cap_bytes{};
};

struct Options {
    // The program and its arguments, passed as they are (no shell: a caller that wants one passes
    // "sh", "-c" and its text). A program without "/" is looked up on PATH (the child's, when the
    // environment below sets one).
    std::vector<std::string> argv{};
    // "NAME=value" entries; none: this process's environment.
    std::optional<std::vector<std::string>> environment{};
    // None: this process's working folder.
    std::optional<std::filesystem::path> working_directory{};
    Input input = Input::Null;
    // With Input::Text: everything the child reads on its standard input.
    std::string input_text{};
    OutputOptions output{};
    OutputOptions error{};
    // Set: the child runs on this pseudo-terminal instead of pipes: it leads a new session with the
    // terminal as its controlling terminal and standard streams; `input` and `error` are unused,
    // everything it writes comes through `output`, and the terminal closing is the end of it.
    std::optional<PseudoTerminal> terminal{};
    Reading reading = Reading::Started;
    // The reader thread's name (the system keeps 15 bytes).
    std::string reader_name = "process-reader";
};

// The refusal of write_input when its bytes do not fit in the input queue: CONFLICT "Terminal
// input is backed up; try again."
AppError input_backed_up_error();

// Owns one started program: its process (the leader of its own process group), the descriptors
// that lead to it and the thread that reads its output.
//
// Threads: one reader thread per child reads the output streams to their end, runs the callbacks
// of Options (never call a wait or destroy the child from a callback), writes the queued input
// as the child takes it, watches for the exit and carries out the second step of stop(). The
// thread and each callback start through runtime::guard: an exception is logged with its place
// and the reading goes on. Every method is safe to call from any thread while the
// child exists; the waits block their thread, the *_async forms only their task.
//
// The exit is seen without reaping the leader (its status stays with the system), so signals to
// the group can never reach a process that later took its number; the leader is reaped when the
// child is destroyed. Destroying a child whose exit was not seen, or that was asked to stop,
// sends SIGKILL to its group first; then the reading stops (output still unread is dropped), the
// reader thread is joined and the leader is waited for and reaped. Other processes of the group
// that outlive a leader which exited by itself are left alone.
class Child {
public:
    // Starts the program. Failures: VALIDATION "No program to start was given." for an empty
    // argv; SETUP "Could not start <argv[0]>: <os error>" when the program, its pipes, its
    // working folder or its reader cannot be set up (the process is then gone again). A text the
    // system would read cut short at a NUL byte starts nothing: ENOENT's text for the program or
    // the working folder, EINVAL's for an argument or an environment entry.
    static Result<Child> spawn(Options options);
    // The system's reason in a spawn failure of `program` (its message without the leading
    // "Could not start <program>: "); any other message as it is.
    static std::string start_failure_reason(const AppError& error, std::string_view program);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    // The leader's process id, which is also the group's id.
    pid_t pid() const;

    // Queues the bytes for the standard input pipe (or the terminal) and returns at once: the
    // reader thread writes them out as the child reads, in the order they were queued (what the
    // descriptor takes at once is written on the calling thread). Nothing is written on a refusal:
    // CONFLICT input_backed_up_error() when the bytes do not fit beside what is still queued
    // (input_queue_bytes); CONFLICT with the os error text once the input was closed ("Bad file
    // descriptor (os error 9)", also without an input pipe) or a write failed, such as "Broken
    // pipe (os error 32)" once the child closed its input (what was queued is then dropped).
    // Input queued when the program ends is dropped; after its end the bytes the descriptor takes
    // at once are written and the rest dropped, so nothing waits on a program that is gone.
    Result<void> write_input(std::string_view bytes);
    // The same for a caller that waits for room instead of failing: the task waits (holding no
    // thread) until the bytes fit, or, when they are more than the whole queue holds, until the
    // queue is empty, and then queues them whole. The child must outlive the wait. CONFLICT
    // "Operation canceled (os error 125)" when the wait is cancelled.
    runtime::Task<Result<void>> write_input_async(std::string bytes);
    // Closes the standard input: at once when nothing is queued, else once the reader has
    // written out what is (or the program ended). Later writes get "Bad file descriptor".
    void close_input();
    // Sets the terminal's size (TIOCSWINSZ, pixel sizes 0); CONFLICT with the os error text.
    Result<void> resize(TerminalSize size);
    // Whether writing these bytes to the terminal makes it throw away the output nobody has read
    // yet: they hold its interrupt, quit or suspend character while it raises signals for them and
    // flushes on them (ISIG set, NOFLSH clear; see termios(3)). False without a terminal.
    bool input_flushes_output(std::string_view bytes) const;

    // Flow control: while paused the reader does not read the output (a child that goes on
    // writing blocks on its full pipe or terminal); a read already under way is still delivered.
    // Queued input is still written while paused. Neither waits: safe from an output callback.
    void pause_output();
    void resume_output();

    // SIGTERM to the group at once and SIGKILL to it after stop_grace (by the reader thread, or at
    // the latest when the child is destroyed); returns at once.
    Result<void> stop();
    // SIGKILL to the group at once.
    Result<void> kill();

    // The exit, waiting at most `limit` (none: as long as it takes); nullopt at the limit.
    std::optional<ExitStatus> wait_exit(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
    // True once every output stream has ended and its last callback has returned; false at the limit.
    bool wait_output_end(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
    // The same for a task; nullopt or false when the wait was cancelled.
    runtime::Task<std::optional<ExitStatus>> exit_async();
    runtime::Task<bool> output_end_async();

    // Whether the stream went over its cap.
    bool truncated(Stream stream) const;

    // The most input queued for one child. A paste of a large file (1 MiB) must pass whole and a
    // second one fit behind it before the first is read; a program that never reads its terminal
    // must not make this process hold much more than that.
    static constexpr std::size_t input_queue_bytes = 4 * 1024 * 1024;

    // Time between stop()'s SIGTERM and its SIGKILL: enough for a program to end its children
    // and remove its temporary files, short enough that a cancel still feels immediate.
    static constexpr std::chrono::seconds stop_grace{2};

private:
    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

} // namespace process
