// SecretServiceSession and run_program.
#include "support/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace test_support {

using namespace std::chrono_literals;

namespace {

constexpr const char* bus_variable = "DBUS_SESSION_BUS_ADDRESS";

// Runs in the session: starts the daemon in the foreground with the login keyring unlocked (created
// on first use), waits until it owns the Secret Service name, reports the bus and the daemon, then
// waits for a line on stdin and stops the daemon; dbus-run-session then stops the bus.
constexpr const char* session_script =
    "printf %s harbrek-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
    "keyring=$!\n"
    "tries=0\n"
    "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\\n"
    "    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
    "  tries=$((tries + 1)); [ $tries -gt 200 ] && break; sleep 0.05\n"
    "done\n"
    "echo \"keyring=$keyring bus=$DBUS_SESSION_BUS_ADDRESS\"\n"
    "read _\n"
    "kill $keyring; wait $keyring\n";

void pipe_or_throw(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
}

} // namespace

ProgramOutput run_program(const std::vector<std::string>& argv, std::string_view input,
                          const std::vector<std::pair<std::string, std::string>>& set_env) {
    int in[2], out[2], err[2];
    pipe_or_throw(in);
    pipe_or_throw(out);
    pipe_or_throw(err);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const auto& [name, value] : set_env)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);

    ProgramOutput result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

SecretServiceSession::SecretServiceSession() {
    const auto data_home = m_dir.path() / "data";
    const auto runtime_dir = m_dir.path() / "runtime";
    std::filesystem::create_directories(data_home);
    std::filesystem::create_directories(runtime_dir);
    ::chmod(runtime_dir.c_str(), 0700);

    m_session = std::make_unique<ChildProcess>(
        ChildOptions{{"dbus-run-session", "--", "sh", "-c", session_script},
                     {{"XDG_DATA_HOME", data_home.string()}, {"XDG_RUNTIME_DIR", runtime_dir.string()}},
                     {bus_variable}});
    auto line = m_session->wait_stdout_containing("bus=", 20s);
    const auto bus_at = line ? line->find(" bus=") : std::string::npos;
    if (!line || !line->starts_with("keyring=") || bus_at == std::string::npos)
        throw std::runtime_error("the Secret Service session did not start");
    m_keyring_pid = std::stoi(line->substr(8, bus_at - 8));
    m_bus_address = line->substr(bus_at + 5);

    if (const char* previous = std::getenv(bus_variable))
        m_previous_address = previous;
    ::setenv(bus_variable, m_bus_address.c_str(), 1);
}

SecretServiceSession::~SecretServiceSession() {
    if (m_previous_address)
        ::setenv(bus_variable, m_previous_address->c_str(), 1);
    else
        ::unsetenv(bus_variable);
    m_session->write_line("stop");
    m_session->close_stdin();
    if (!m_session->wait_exit(10s)) {
        // The script did not get to stop the daemon: stop it here, then dbus-run-session.
        ::kill(m_keyring_pid, SIGTERM);
        m_session->send_signal(SIGTERM);
    }
    // ChildProcess's destructor kills dbus-run-session by pid if it is still there.
    m_session.reset();
}

std::optional<std::string> SecretServiceSession::lookup(std::string_view service, std::string_view username) const {
    auto found =
        run_program({"secret-tool", "lookup", "service", std::string(service), "username", std::string(username)});
    if (found.status != 0)
        return std::nullopt;
    return found.out;
}

void SecretServiceSession::clear(std::string_view service, std::string_view username) const {
    (void)run_program({"secret-tool", "clear", "service", std::string(service), "username", std::string(username)});
}

SecretServiceSession& shared_secret_service() {
    static SecretServiceSession session;
    return session;
}

} // namespace test_support
