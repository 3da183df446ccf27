// Fork and exec: the parent prepares every string and descriptor, the child only makes
// async-signal-safe system calls until its exec.
#include "process/launch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "runtime/system_text.h"

extern char** environ;

namespace process::detail {

namespace {

// Used when PATH is unset, as the C library's own exec functions do.
constexpr std::string_view fallback_search_path = "/bin:/usr/bin";

using runtime::UniqueFd;

bool is_executable_file(const std::string& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* directory; // nullptr: keep
    std::array<int, 3> streams;
    bool terminal;
    int error_fd;
};

[[noreturn]] void report_and_exit(int error_fd) {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Closes every descriptor above 2 except `keep`; the program inherits nothing it did not ask for,
// including descriptors this process itself inherited without close-on-exec.
bool close_all_above_standard_streams(int keep) {
    if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep - 1), 0) < 0)
        return false;
    return ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_program(const ChildPlan& plan) {
    // All signals are blocked since before the fork: nothing of the parent's handlers can run here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            ::sigaction(signal_number, &default_action, nullptr); // C library's own signals refuse: fine
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (plan.terminal) {
        if (::setsid() < 0 || ::ioctl(plan.streams[0], TIOCSCTTY, 0) < 0)
            report_and_exit(plan.error_fd);
    } else if (::setpgid(0, 0) < 0) {
        report_and_exit(plan.error_fd);
    }
    for (int stream = 0; stream <= 2; ++stream)
        if (::dup2(plan.streams[stream], stream) < 0)
            report_and_exit(plan.error_fd);
    if (!close_all_above_standard_streams(plan.error_fd))
        report_and_exit(plan.error_fd);
    if (plan.directory != nullptr && ::chdir(plan.directory) < 0)
        report_and_exit(plan.error_fd);
    ::execve(plan.program, plan.argv, plan.envp);
    report_and_exit(plan.error_fd);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int cut_short_error(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment,
                    const std::string& directory) {
    auto whole = [](const std::string& text) { return runtime::fits_c_string(text); };
    if (!argv.empty() && !whole(argv.front()))
        return ENOENT;
    if (!whole(directory))
        return ENOENT;
    if (!std::ranges::all_of(argv, whole))
        return EINVAL;
    if (environment && !std::ranges::all_of(*environment, whole))
        return EINVAL;
    return 0;
}

std::expected<std::string, int> find_program(const std::string& name, const std::optional<std::string>& path) {
    if (name.empty())
        return std::unexpected(ENOENT);
    if (name.find('/') != std::string::npos)
        return name;
    std::string_view search = path ? std::string_view(*path) : fallback_search_path;
    while (true) {
        const auto colon = search.find(':');
        const std::string directory(search.substr(0, colon));
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (is_executable_file(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return std::unexpected(ENOENT);
        search.remove_prefix(colon + 1);
    }
}

std::expected<UniqueFd, int> above_standard_streams(UniqueFd fd) {
    if (fd.get() > 2) {
        if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) < 0)
            return std::unexpected(errno);
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return std::unexpected(errno);
    return UniqueFd(moved);
}

std::expected<pid_t, int> launch(const Launch& launch) {
    if (const int refused = cut_short_error(launch.argv, launch.environment, launch.directory))
        return std::unexpected(refused);
    if (!runtime::fits_c_string(launch.program))
        return std::unexpected(ENOENT);
    const auto argv = pointers_to(launch.argv);
    std::vector<char*> own_environment;
    if (launch.environment)
        own_environment = pointers_to(*launch.environment);
    char* const* envp = launch.environment ? own_environment.data() : environ;

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) < 0)
        return std::unexpected(errno);
    UniqueFd error_read(error_pipe[0]);
    auto error_write = above_standard_streams(UniqueFd(error_pipe[1]));
    if (!error_write)
        return std::unexpected(error_write.error());

    const ChildPlan plan{launch.program.c_str(),
                         argv.data(),
                         envp,
                         launch.directory.empty() ? nullptr : launch.directory.c_str(),
                         launch.streams,
                         launch.terminal,
                         error_write->get()};

    // Blocked across the fork so that no handler of this process runs in the child before the
    // child has put every disposition back to the default.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        become_program(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return std::unexpected(fork_error);

    // The pipe closes at the exec; before that the child reports the errno of its failing step.
    error_write->reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        reap(pid);
        return std::unexpected(child_error);
    }
    return pid;
}

} // namespace process::detail
