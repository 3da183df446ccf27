// SecretServiceSession: a private session bus with an unlocked gnome-keyring Secret Service, for
// tests of the secret store; and run_program, which runs a tool (secret-tool, ssh-keygen) to the end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

struct ProgramOutput {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the program with `input` on its standard input and returns its exact output. The variables
// are set on top of the test's environment.
ProgramOutput run_program(const std::vector<std::string>& argv, std::string_view input = {},
                          const std::vector<std::pair<std::string, std::string>>& set_env = {});

// Starts `dbus-run-session` running `gnome-keyring-daemon --foreground --unlock --components=secrets`
// with its data and runtime folders in a temp folder, and points this process's
// DBUS_SESSION_BUS_ADDRESS at that bus until it is destroyed. The destructor ends the session: the
// session script stops the daemon by pid and dbus-run-session the bus (both are killed by pid when
// that does not happen within 10 s). Throws std::runtime_error when the session cannot start.
class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    const std::string& bus_address() const { return m_bus_address; }

    // secret-tool's view of the store: the exact bytes under (service, username), or nullopt.
    std::optional<std::string> lookup(std::string_view service, std::string_view username) const;
    // secret-tool clear: removes the entry behind the program's back.
    void clear(std::string_view service, std::string_view username) const;

    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // secret-tool store: an item of its own under exactly these attributes (an item with the same
    // attributes is replaced). Fails the test when secret-tool fails.
    void store(const Attributes& attributes, std::string_view value) const;
    // secret-tool clear: removes every item that carries all of these attributes.
    void clear(const Attributes& attributes) const;

private:
    TempDir m_dir;
    std::optional<std::string> m_previous_address;
    std::string m_bus_address;
    pid_t m_keyring_pid = -1;
    std::unique_ptr<ChildProcess> m_session;
};

// The session every test of this process uses, started on first use and stopped at exit.
// libsecret keeps one session-bus connection per process, so a process can only ever use one bus;
// tests share it and use accounts of their own.
SecretServiceSession& shared_secret_service();

} // namespace test_support
