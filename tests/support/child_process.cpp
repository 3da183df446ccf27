// ChildProcess: a process::Child whose output lines are collected for the test.
#include "support/child_process.h"

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "process/process.h"
#include "runtime/runtime.h"

namespace test_support {

namespace {

// What the child wrote just before it ended may still be on its way: let the reader take it (a
// grandchild that keeps a stream open must not hold the test for long).
constexpr std::chrono::seconds drain_timeout{2};

} // namespace

process::OutputOptions ChildProcess::collect_into(Stream& stream) {
    return {.on_line =
                [this, &stream](std::string_view line) {
                    std::lock_guard lock(m_mutex);
                    stream.all.emplace_back(line);
                    stream.pending.emplace_back(line);
                    m_changed.notify_all();
                },
            .on_end =
                [this, &stream](int) {
                    std::lock_guard lock(m_mutex);
                    stream.closed = true;
                    m_changed.notify_all();
                }};
}

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.argv.empty())
        throw std::runtime_error("ChildProcess needs a program");
    auto child =
        process::Child::spawn({.argv = options.argv,
                               .environment = process::inherited_environment(options.set_env, options.unset_env),
                               .input = process::Input::Pipe,
                               .output = collect_into(m_stdout),
                               .error = collect_into(m_stderr),
                               .reader_name = "test-child"});
    if (!child)
        throw std::runtime_error(child.error().message);
    m_child = std::make_unique<process::Child>(std::move(*child));
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // A request line may be larger than the input queue: wait for room as a real writer would. A
    // child that no longer reads its input: the line is dropped, as the test would see anyway.
    [[maybe_unused]] auto written = runtime::block_on(m_child->write_input_async(std::move(text)));
}

void ChildProcess::close_stdin() {
    m_child->close_input();
}

std::optional<std::string> ChildProcess::next_stdout_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return !m_stdout.pending.empty() || m_stdout.closed; });
    if (m_stdout.pending.empty())
        return std::nullopt;
    std::string line = std::move(m_stdout.pending.front());
    m_stdout.pending.pop_front();
    return line;
}

std::optional<std::string> ChildProcess::wait_containing(const Stream& stream, std::string_view text,
                                                         std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::optional<std::string> found;
    auto search = [&] {
        for (const auto& line : stream.all)
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        return stream.closed;
    };
    m_changed.wait_for(lock, timeout, search);
    return found;
}

std::optional<std::string> ChildProcess::wait_stderr_containing(std::string_view text,
                                                                std::chrono::milliseconds timeout) {
    return wait_containing(m_stderr, text, timeout);
}

std::optional<std::string> ChildProcess::wait_stdout_containing(std::string_view text,
                                                                std::chrono::milliseconds timeout) {
    return wait_containing(m_stdout, text, timeout);
}

std::vector<std::string> ChildProcess::stdout_lines() const {
    std::lock_guard lock(m_mutex);
    return m_stdout.all;
}

std::vector<std::string> ChildProcess::stderr_lines() const {
    std::lock_guard lock(m_mutex);
    return m_stderr.all;
}

void ChildProcess::send_signal(int signal) {
    // The child is not reaped before its Child goes, so its id still names it.
    ::kill(m_child->pid(), signal);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto status = m_child->wait_exit(timeout);
    if (!status)
        return std::nullopt;
    m_child->wait_output_end(drain_timeout);
    m_signalled = status->signal.has_value();
    if (status->signal)
        return 128 + *status->signal;
    return status->code.value_or(-1);
}

bool ignores_signal(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigIgn:"))
            continue;
        const std::uint64_t ignored = std::stoull(line.substr(7), nullptr, 16);
        return (ignored >> (signal_number - 1)) & 1U;
    }
    return false;
}

} // namespace test_support
