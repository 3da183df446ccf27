// ChildProcess: a program started by a test, with its standard streams read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.h"

namespace test_support {

struct ChildOptions {
    std::vector<std::string> argv{};
    // Variables set on top of the test's own environment, and variables removed from it.
    std::vector<std::pair<std::string, std::string>> set_env{};
    std::vector<std::string> unset_env{};
};

// Owns one child process (a process::Child, leading its own process group). The destructor kills
// the group (SIGKILL) if the child is still running and reaps it. The child's reader thread
// collects stdout and stderr lines; all methods are for the test's thread. Throws
// std::runtime_error when the program cannot be started.
class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_child->pid(); }

    // Writes text plus "\n" to the child's stdin.
    void write_line(std::string_view line);
    void close_stdin();

    // The next stdout line not yet taken, or nullopt after the timeout / at end of output.
    std::optional<std::string> next_stdout_line(std::chrono::milliseconds timeout);
    // Waits until some stderr (or stdout) line so far contains the text; returns that line.
    std::optional<std::string> wait_stderr_containing(std::string_view text, std::chrono::milliseconds timeout);
    std::optional<std::string> wait_stdout_containing(std::string_view text, std::chrono::milliseconds timeout);
    // Every line seen so far on each stream (stdout lines stay available here after being taken).
    std::vector<std::string> stdout_lines() const;
    std::vector<std::string> stderr_lines() const;

    // To the child itself (not its group).
    void send_signal(int signal);
    // Exit status (0-255), or 128 + signal number when killed; nullopt when still running at the
    // timeout. Once it has a value, the lines the child wrote before it ended are all collected.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // True when the child ended through a signal (valid after wait_exit returned a value).
    bool killed_by_signal() const { return m_signalled; }

private:
    struct Stream {
        std::vector<std::string> all;
        std::deque<std::string> pending;
        bool closed = false;
    };
    process::OutputOptions collect_into(Stream& stream);
    std::optional<std::string> wait_containing(const Stream& stream, std::string_view text,
                                               std::chrono::milliseconds timeout);

    bool m_signalled = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Stream m_stdout;
    Stream m_stderr;
    // Last: its reader thread fills the streams above until it is destroyed.
    std::unique_ptr<process::Child> m_child;
};

// Whether the process ignores the signal (its SigIgn in /proc).
bool ignores_signal(pid_t pid, int signal_number);

} // namespace test_support
