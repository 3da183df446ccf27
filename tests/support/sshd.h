// TestSshd: an OpenSSH server of the test's own on 127.0.0.1, with its own host key, a test user
// with a password and an authorized ed25519 key; restartable with a new host key, stopped by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace storage {
class Pool;
}

namespace test_support {

// A loopback port nobody listens on right now.
std::uint16_t free_port();
// A listening socket on 127.0.0.1 and the port, which stays taken until the socket is closed; -1
// when the bind fails.
int listen_on_loopback(std::uint16_t port);
// True when something on 127.0.0.1 accepts a TCP connection on the port.
bool accepts_connections(std::uint16_t port);

// A loopback port that refuses connections for as long as this lives: its socket is bound and never
// listens, so no other process can take the port meanwhile (a port merely free now may become a
// test server's that the system picked for it, and answer).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>/".
    std::string http_url() const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class TestSshd {
public:
    // The login every test server accepts (created once with useradd and chpasswd; tests run as root).
    static constexpr const char* user = "harbrektest";
    static constexpr const char* password = "harbrek-test-password";

    // Starts the server and waits until it accepts connections. Throws std::runtime_error when it
    // cannot start.
    TestSshd();
    ~TestSshd();
    TestSshd(const TestSshd&) = delete;
    TestSshd& operator=(const TestSshd&) = delete;

    std::uint16_t port() const { return m_port; }
    pid_t pid() const;
    // The SHA-256 fingerprint of the server's ed25519 key, as ssh-keyscan | ssh-keygen -lf - shows it.
    std::string fingerprint() const;
    // The private key file of the authorized client key.
    std::string client_key_path() const;
    // Adds a public key line to the test user's authorized keys.
    void authorize(const std::string& public_key_line);
    // Stops the server, makes a new host key and starts it again on the same port.
    void restart_with_new_host_key();
    // Stops the server and starts it again on the same port with this command serving "sftp"
    // (run by the user's shell; "internal-sftp" at first).
    void restart_with_sftp_subsystem(const std::string& command);
    // Stops the server and starts it again on the same port allowing this many sessions per
    // connection (0 refuses every session channel; sshd's default of 10 at first).
    void restart_with_max_sessions(int sessions);
    // Stops the server and starts it again on the same port with these lines added to its
    // configuration ("SetEnv PATH=<folder>:/usr/bin:/bin" puts a folder of stand-in programs first
    // for every command the server runs).
    void restart_with_config_lines(const std::string& lines);
    // What the server has logged so far (LogLevel VERBOSE).
    std::string log() const;
    // Every process below the listening server: the per-connection servers and the shells they run.
    std::vector<pid_t> connection_pids() const;

private:
    void make_host_key();
    void write_config();
    void start();
    void stop();

    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::string m_sftp_subsystem = "internal-sftp";
    int m_max_sessions = 10;
    std::string m_extra_config;
    std::unique_ptr<ChildProcess> m_server;
};

// Stores the server's current ed25519 key as trusted for 127.0.0.1 and its port, as accepting it
// in a terminal tab would. Fails the test when the row cannot be written.
void trust_server_key(const std::shared_ptr<storage::Pool>& pool, const TestSshd& server);

// A TCP listener on 127.0.0.1 that accepts connections and never says anything.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    int m_socket = -1;
    std::uint16_t m_port = 0;
};

} // namespace test_support
