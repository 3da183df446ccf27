// Local terminals on the C library's pseudo-terminals: open, the reader threads, write, resize, close.
#include "services/local_pty/local_pty_service.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "json/json.h"
#include "log/log.h"
#include "runtime/unique_fd.h"
#include "services/keys/key_vault.h"
#include "storage/models/common.h"

extern char** environ;

namespace services::local_pty {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::local_pty";

constexpr std::uint16_t default_cols = 80;
constexpr std::uint16_t default_rows = 24;
constexpr std::uint16_t min_cols = 20;
constexpr std::uint16_t max_cols = 500;
constexpr std::uint16_t min_rows = 5;
constexpr std::uint16_t max_rows = 200;
// One "local:data" event per read, at once: big enough for a screenful, small enough to keep the
// page's terminal responsive.
constexpr std::size_t read_chunk_bytes = 8192;
constexpr std::string_view default_shell = "/bin/bash";
// Used when PATH is unset, as the C library's own exec functions do.
constexpr std::string_view fallback_search_path = "/bin:/usr/bin";

using runtime::UniqueFd;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::uint16_t clamp_or_default(std::uint16_t value, std::uint16_t fallback, std::uint16_t low, std::uint16_t high) {
    return value == 0 ? fallback : std::clamp(value, low, high);
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !json::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::string choose_shell(const OpenLocalPtyRequest& request) {
    if (request.shell)
        return *request.shell;
    return text_variable("SHELL").value_or(std::string(default_shell));
}

// The file to execute for the program: itself when it names a path, else the first executable
// match on PATH. ENOENT when there is none.
std::expected<std::string, int> resolve_program(const std::string& program) {
    if (program.empty())
        return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos)
        return program;
    const char* path_variable = std::getenv("PATH");
    std::string_view search = path_variable != nullptr ? path_variable : fallback_search_path;
    while (true) {
        const auto colon = search.find(':');
        std::string directory(search.substr(0, colon));
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::unexpected(ENOENT);
        search.remove_prefix(colon + 1);
    }
}

// The inherited environment with TERM and COLORTERM set for a colour terminal.
std::vector<std::string> shell_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("TERM=") || text.starts_with("COLORTERM="))
            continue;
        entries.emplace_back(text);
    }
    entries.emplace_back("TERM=xterm-256color");
    entries.emplace_back("COLORTERM=truecolor");
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec: only async-signal-safe calls. Makes the pseudo-terminal's
// terminal side the controlling terminal and standard streams, then runs the shell; on any failure
// writes errno to the error pipe and exits.
[[noreturn]] void exec_shell(int terminal_fd, int error_fd, const char* program, char* const argv[], char* const envp[],
                             const char* directory) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::signal(signal_number, SIG_DFL); // ignored dispositions would otherwise reach the shell

    auto fail = [error_fd] {
        const int error = errno;
        [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
        ::_exit(127);
    };
    if (::setsid() < 0 || ::ioctl(terminal_fd, TIOCSCTTY, 0) < 0)
        fail();
    for (int stream = 0; stream <= 2; ++stream)
        if (::dup2(terminal_fd, stream) < 0)
            fail();
    if (terminal_fd > 2)
        ::close(terminal_fd);
    // Descriptors the process opened without close-on-exec stay out of the shell; the error pipe
    // still works until exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (directory != nullptr && ::chdir(directory) < 0)
        fail();
    ::execve(program, argv, envp);
    fail();
    ::_exit(127);
}

struct SpawnedShell {
    pid_t pid = -1;
};

// Starts the shell on the terminal side; the error is the errno of the step that failed.
std::expected<SpawnedShell, int> spawn_shell(const std::string& shell, int terminal_fd) {
    auto program = resolve_program(shell);
    if (!program)
        return std::unexpected(program.error());

    std::string argv0 = shell;
    std::array<char*, 2> argv{argv0.data(), nullptr};
    auto environment = shell_environment();
    auto envp = pointers_to(environment);
    const auto home = text_variable("HOME");

    std::array<int, 2> error_pipe{};
    if (::pipe2(error_pipe.data(), O_CLOEXEC) < 0)
        return std::unexpected(errno);
    UniqueFd error_read(error_pipe[0]);
    UniqueFd error_write(error_pipe[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(errno);
    if (pid == 0)
        exec_shell(terminal_fd, error_write.get(), program->c_str(), argv.data(), envp.data(),
                   home ? home->c_str() : nullptr);

    error_write.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(child_error);
    }
    return SpawnedShell{pid};
}

std::expected<UniqueFd, int> duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(errno);
    return UniqueFd(copy);
}

void set_close_on_exec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

TerminalSize terminal_size(std::uint16_t cols, std::uint16_t rows) {
    return {clamp_or_default(cols, default_cols, min_cols, max_cols),
            clamp_or_default(rows, default_rows, min_rows, max_rows)};
}

// One open terminal, shared by the service's map and its reader thread. Each part has its own lock.
struct LocalPtyService::LivePty {
    std::mutex info_mutex;
    LocalPtyInfo info;

    std::mutex writer_mutex;
    UniqueFd writer;

    std::mutex child_mutex;
    pid_t child = -1; // -1 once reaped

    std::mutex master_mutex;
    UniqueFd master;
};

// Counts the running reader threads and carries the signal that stops them early.
struct LocalPtyService::ReaderGate {
    ReaderGate() : stop(::eventfd(0, EFD_CLOEXEC)) {}

    void leave() {
        std::lock_guard lock(mutex);
        --running;
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    UniqueFd stop;
};

namespace {

void name_reader_thread(const std::string& id) {
    // Thread names are cut at 15 bytes by the kernel.
    std::string name = ("local-pty-" + id).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

} // namespace

LocalPtyService::LocalPtyService() : m_readers(std::make_shared<ReaderGate>()) {}

LocalPtyService::~LocalPtyService() {
    std::unordered_map<std::string, std::shared_ptr<LivePty>> terminals;
    {
        std::lock_guard lock(m_mutex);
        terminals.swap(m_terminals);
    }
    for (auto& [id, terminal] : terminals) {
        std::lock_guard child_lock(terminal->child_mutex);
        if (terminal->child > 0) {
            ::kill(terminal->child, SIGKILL);
            while (::waitpid(terminal->child, nullptr, 0) < 0 && errno == EINTR) {
            }
            terminal->child = -1;
        }
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_readers->stop.get(), &one, sizeof one);
    std::unique_lock lock(m_readers->mutex);
    m_readers->idle.wait(lock, [&] { return m_readers->running == 0; });
}

Result<LocalPtyInfo> LocalPtyService::open(std::shared_ptr<LocalPtyEvents> events, const OpenLocalPtyRequest& request) {
    const TerminalSize size = terminal_size(request.cols, request.rows);
    const std::string shell = choose_shell(request);
    const std::string id = storage::models::new_uuid();

    winsize window{};
    window.ws_col = size.cols;
    window.ws_row = size.rows;
    int master_fd = -1;
    int terminal_fd = -1;
    if (::openpty(&master_fd, &terminal_fd, nullptr, nullptr, &window) < 0) {
        logging::warn(log_target, "openpty failed", {{"error", errno_text(errno)}});
        return std::unexpected(AppError::conflict("Could not open a local terminal."));
    }
    UniqueFd master(master_fd);
    UniqueFd terminal(terminal_fd);
    set_close_on_exec(master.get());
    set_close_on_exec(terminal.get());

    auto spawned = spawn_shell(shell, terminal.get());
    if (!spawned) {
        logging::warn(log_target, "spawn shell failed", {{"error", errno_text(spawned.error())}, {"shell", shell}});
        return std::unexpected(AppError::conflict("Could not start the local shell (" + shell + ")."));
    }
    // The shell holds the terminal side now; the master reports the end of output once it closes.
    terminal.reset();

    auto reader = duplicate(master.get());
    if (!reader) {
        logging::warn(log_target, "clone pty reader failed", {{"error", errno_text(reader.error())}});
        return std::unexpected(AppError::conflict("Could not read from the local terminal."));
    }
    auto writer = duplicate(master.get());
    if (!writer) {
        logging::warn(log_target, "take pty writer failed", {{"error", errno_text(writer.error())}});
        return std::unexpected(AppError::conflict("Could not write to the local terminal."));
    }

    auto live = std::make_shared<LivePty>();
    live->info = LocalPtyInfo{id, "Local", shell, LocalPtyStatus::Running, size.cols, size.rows};
    live->writer = std::move(*writer);
    live->child = spawned->pid;
    live->master = std::move(master);
    const LocalPtyInfo info = live->info;
    {
        std::lock_guard lock(m_mutex);
        m_terminals.insert_or_assign(id, live);
    }

    events->on_status({id, LocalPtyStatus::Starting});
    events->on_status({id, LocalPtyStatus::Running});

    auto read_output = [](std::string session, UniqueFd input, std::shared_ptr<LivePty> terminal_share,
                          std::shared_ptr<LocalPtyEvents> sink, std::shared_ptr<ReaderGate> gate) {
        name_reader_thread(session);
        std::array<char, read_chunk_bytes> buffer{};
        bool stopped = false;
        while (true) {
            std::array<pollfd, 2> waits{pollfd{input.get(), POLLIN, 0}, pollfd{gate->stop.get(), POLLIN, 0}};
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                stopped = true;
                break;
            }
            if (waits[1].revents != 0) {
                stopped = true; // the service is going away: nobody listens any more
                break;
            }
            const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
            if (got > 0) {
                sink->on_data(session, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
                continue;
            }
            // Linux reports the end of a pseudo-terminal's output as EIO once its last user closed it.
            if (got == 0 || errno == EIO)
                break;
            if (errno == EINTR || errno == EAGAIN)
                continue;
            logging::warn(log_target, "local pty read error", {{"session", session}, {"error", errno_text(errno)}});
            sink->on_error({session, "The local terminal closed unexpectedly."});
            break;
        }
        if (!stopped) {
            {
                std::lock_guard lock(terminal_share->info_mutex);
                terminal_share->info.status = LocalPtyStatus::Exited;
            }
            sink->on_status({session, LocalPtyStatus::Exited});
        }
        input.reset();
        terminal_share.reset();
        sink.reset();
        gate->leave();
    };

    {
        std::lock_guard lock(m_readers->mutex);
        ++m_readers->running;
    }
    try {
        std::thread(read_output, id, std::move(*reader), live, std::move(events), m_readers).detach();
    } catch (const std::system_error& failure) {
        m_readers->leave();
        logging::warn(log_target, "spawn reader thread failed", {{"error", failure.what()}});
        return std::unexpected(AppError::conflict("Could not start the local terminal reader."));
    }
    return info;
}

std::shared_ptr<LocalPtyService::LivePty> LocalPtyService::find(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_terminals.find(std::string(id));
    return found == m_terminals.end() ? nullptr : found->second;
}

Result<void> LocalPtyService::write(std::string_view id, std::string_view bytes) {
    auto terminal = find(id);
    if (!terminal)
        return std::unexpected(AppError::not_found("Local terminal"));
    std::lock_guard lock(terminal->writer_mutex);
    while (!bytes.empty()) {
        const ssize_t written = ::write(terminal->writer.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            logging::warn(log_target, "local pty write failed", {{"session", id}, {"error", errno_text(errno)}});
            return std::unexpected(AppError::conflict("Could not deliver input to the local terminal."));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> LocalPtyService::resize(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
    const TerminalSize size = terminal_size(cols, rows);
    auto terminal = find(id);
    if (!terminal)
        return std::unexpected(AppError::not_found("Local terminal"));
    {
        std::lock_guard lock(terminal->master_mutex);
        winsize window{};
        window.ws_col = size.cols;
        window.ws_row = size.rows;
        if (::ioctl(terminal->master.get(), TIOCSWINSZ, &window) < 0) {
            logging::warn(log_target, "local pty resize failed", {{"session", id}, {"error", errno_text(errno)}});
            return std::unexpected(AppError::conflict("Could not resize the local terminal."));
        }
    }
    std::lock_guard lock(terminal->info_mutex);
    terminal->info.cols = size.cols;
    terminal->info.rows = size.rows;
    return {};
}

Result<void> LocalPtyService::close(LocalPtyEvents& events, std::string_view id) {
    std::shared_ptr<LivePty> terminal;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_terminals.find(std::string(id));
        if (found == m_terminals.end())
            return std::unexpected(AppError::not_found("Local terminal"));
        terminal = std::move(found->second);
        m_terminals.erase(found);
    }
    {
        std::lock_guard lock(terminal->child_mutex);
        if (terminal->child > 0) {
            if (::kill(terminal->child, SIGKILL) < 0)
                logging::warn(log_target, "local pty kill failed", {{"error", errno_text(errno)}});
            while (::waitpid(terminal->child, nullptr, 0) < 0 && errno == EINTR) {
            }
            terminal->child = -1;
        }
    }
    events.on_removed({std::string(id)});
    return {};
}

std::vector<LocalPtyInfo> LocalPtyService::list() const {
    std::lock_guard lock(m_mutex);
    std::vector<LocalPtyInfo> infos;
    infos.reserve(m_terminals.size());
    for (const auto& [id, terminal] : m_terminals) {
        std::lock_guard info_lock(terminal->info_mutex);
        infos.push_back(terminal->info);
    }
    return infos;
}

void LocalPtyService::shutdown_all(LocalPtyEvents& events) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, terminal] : m_terminals)
            ids.push_back(id);
    }
    for (const auto& id : ids)
        [[maybe_unused]] auto closed = close(events, id);
}

} // namespace services::local_pty
