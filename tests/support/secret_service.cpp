// SecretServiceSession and run_program.
#include "support/secret_service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "process/process.h"
#include "process/run.h"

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

} // namespace

ProgramOutput run_program(const std::vector<std::string>& argv, std::string_view input,
                          const std::vector<std::pair<std::string, std::string>>& set_env) {
    auto ran = process::run_blocking({.argv = argv,
                                      // Everything a tool writes: keys, listings, fingerprints.
                                      .cap = std::numeric_limits<std::size_t>::max(),
                                      .input = std::string(input),
                                      .environment = process::inherited_environment(set_env)});
    // A program that cannot start reads as the shell's "not found" status, with the reason.
    if (!ran)
        return {.status = 127, .out = "", .err = ran.error().message};
    const auto& status = ran->status;
    return {.status = status.signal ? 128 + *status.signal : status.code.value_or(-1),
            .out = std::move(ran->out),
            .err = std::move(ran->err)};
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

void SecretServiceSession::store(const Attributes& attributes, std::string_view value) const {
    std::vector<std::string> argv{"secret-tool", "store", "--label=added by a test"};
    for (const auto& [name, attribute_value] : attributes) {
        argv.push_back(name);
        argv.push_back(attribute_value);
    }
    const auto stored = run_program(argv, value);
    EXPECT_EQ(stored.status, 0) << stored.err;
}

void SecretServiceSession::clear(const Attributes& attributes) const {
    std::vector<std::string> argv{"secret-tool", "clear"};
    for (const auto& [name, value] : attributes) {
        argv.push_back(name);
        argv.push_back(value);
    }
    (void)run_program(argv);
}

SecretServiceSession& shared_secret_service() {
    static SecretServiceSession session;
    return session;
}

} // namespace test_support
