// ChildProcess: fork/exec with three pipes and two reader threads.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

void make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
}

} // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.argv.empty())
        throw std::runtime_error("ChildProcess needs a program");
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    std::vector<char*> argv;
    for (const auto& a : options.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const auto& name : options.unset_env)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.set_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::setpgid(0, 0);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "exec %s failed: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_stdin = in[1];
    m_stdout_reader = std::thread([this, fd = out[0]] { read_loop(fd, m_stdout); });
    m_stderr_reader = std::thread([this, fd = err[0]] { read_loop(fd, m_stderr); });
}

ChildProcess::~ChildProcess() {
    if (!m_exited) {
        ::kill(m_pid, SIGKILL);
        (void)wait_exit(std::chrono::seconds(10));
    }
    close_stdin();
    if (m_stdout_reader.joinable())
        m_stdout_reader.join();
    if (m_stderr_reader.joinable())
        m_stderr_reader.join();
}

void ChildProcess::read_loop(int fd, Stream& stream) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::lock_guard lock(m_mutex);
            stream.all.emplace_back(partial.substr(start, nl - start));
            stream.pending.push_back(stream.all.back());
            m_changed.notify_all();
        }
        partial.erase(0, start);
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    if (!partial.empty()) {
        stream.all.push_back(partial);
        stream.pending.push_back(partial);
    }
    stream.closed = true;
    m_changed.notify_all();
}

void ChildProcess::write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    size_t done = 0;
    while (m_stdin >= 0 && done < text.size()) {
        ssize_t n = ::write(m_stdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::close_stdin() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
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
    if (!m_exited)
        ::kill(m_pid, signal);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (m_exited)
        return m_status;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            m_signalled = WIFSIGNALED(status);
            m_status = m_signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            // What the child wrote just before it ended may still sit in the pipes: let the readers
            // take it (a grandchild that keeps a pipe open must not hold the test for long).
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_stdout.closed && m_stderr.closed; });
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace test_support
