// Connection: a live session's SSH connection as the work run by its session loop sees it. Every
// call happens on the session's own thread; libssh is in non-blocking mode.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <libssh/libssh.h>

namespace services::ssh::client {

class Connection {
public:
    // How long a step waits for the server's answer when its caller sets no limit of its own.
    static constexpr std::chrono::seconds answer_limit{60};

    virtual ~Connection() = default;

    virtual ssh_session session() const = 0;
    // Waits up to `limit` for traffic, lets libssh handle what arrived (channel callbacks run
    // here) and keeps the session's forwarded connections moving. Shell output and queued
    // commands are left for the loop.
    virtual void pump(std::chrono::milliseconds limit) = 0;

    // Repeats a non-blocking libssh step while it answers SSH_AGAIN, pumping in between; the
    // step's last code, or SSH_ERROR when the deadline passes or the connection ends first.
    int complete(const std::function<int()>& step,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + answer_limit);
    // libssh's text for the connection's last error.
    std::string error_text() const;
};

} // namespace services::ssh::client
