// The forward runtime of one live SSH session: local listeners whose connections the session
// loop carries over "direct-tcpip" channels, remote forwards whose "forwarded-tcpip" channels it
// connects to their local targets, and the bridges that copy each connection's bytes both ways.
//
// Threads: everything here except the listeners' accept tasks and the remote targets' connects
// runs on the session's own thread, which alone touches libssh. Accept tasks run on the shared
// runtime and hand connections over through a bounded queue; target connects run on the blocking
// pool with a time limit and hand their sockets back the same way.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "error/result.h"
#include "runtime/unique_fd.h"
#include "services/port_forward/active.h"
#include "services/port_forward/model.h"
#include "services/ssh/connect/connection.h"

namespace services::port_forward::runtime {

namespace detail {
// What the manager shares with its accept tasks and target connects.
struct ForwardShared;
} // namespace detail

// Where a forward's connections go when the saved forward leaves the target out.
inline constexpr std::string_view default_target_host = "127.0.0.1";
inline constexpr std::uint16_t default_target_port = 80;
// Accepted local connections waiting for the session loop; a full queue holds the listeners back.
inline constexpr std::size_t local_accept_capacity = 32;
// How long the connect to a remote forward's local target may take.
inline constexpr std::chrono::seconds target_connect_limit{10};

// One accepted local connection on its way to the session loop.
struct LocalAccept {
    ::runtime::UniqueFd stream;
    std::string forward_id;
    std::string target_host;
    std::uint16_t target_port = 0;
};

// The connections the session carries: each a TCP socket and an SSH channel (owned). Touched only
// on the session's thread.
class Bridges {
public:
    struct Bridge;

    Bridges();
    Bridges(const Bridges&) = delete;
    Bridges& operator=(const Bridges&) = delete;
    // Closes every channel and socket; the connection must still be alive.
    ~Bridges();

    void add(::runtime::UniqueFd stream, ssh_channel channel);
    // Moves whatever can move without waiting and ends the bridges whose both sides are done.
    void service();
    // The sockets to wait on: readable when a bridge can take input, writable when output waits.
    void watch(std::vector<pollfd>& fds) const;
    std::size_t size() const { return m_bridges.size(); }

private:
    std::vector<std::unique_ptr<Bridge>> m_bridges;
};

class ForwardManager {
public:
    explicit ForwardManager(std::shared_ptr<ActiveForwards> active);
    // Ends every listener (waiting for them to close) and takes the session's running forwards
    // off the active list: a forward with no listener behind it is never reported "active".
    ~ForwardManager();
    ForwardManager(const ForwardManager&) = delete;
    ForwardManager& operator=(const ForwardManager&) = delete;

    // Starts a local or remote forward and records the outcome in the active list; a forward
    // already running is left alone. A dynamic forward is refused.
    Result<void> start(ssh::client::Connection& connection, const PortForward& forward);
    // Cancels the server's listening (remote), ends the listener (local) and removes the
    // forward's entries. Returns promptly even when the accept queue is full.
    void stop(ssh::client::Connection& connection, const std::string& forward_id);

    // Readable when an accepted connection or a target connect's outcome is waiting.
    int wakeup_fd() const;
    // Clears the wake-up; then take_accept() and take_connected() drain what is waiting.
    void clear_wakeup();
    std::optional<LocalAccept> take_accept();
    // Forwards whose listener ended by itself leave the running map and the active list, so a
    // later apply starts them again.
    void reap_ended();

    bool has_remote_routes() const { return !m_routes.empty(); }
    // A "forwarded-tcpip" channel the server opened for a connection to its bound port: connects
    // to the route's target off this thread, or closes the channel when no route has that port.
    void on_forwarded_channel(ssh_channel channel, int port);
    // Hands the channels whose target connect has finished to the bridges (or closes them).
    void collect_connected(Bridges& bridges);

private:
    struct Running;
    struct RemoteRoute {
        std::string forward_id;
        std::string target_host;
        std::uint16_t target_port = 0;
    };

    Result<void> start_local(const PortForward& forward);
    Result<void> start_remote(ssh::client::Connection& connection, const PortForward& forward);
    // The forward's "active" entry: the bound port and the target after the defaults.
    void mark_active(const PortForward& forward, std::uint16_t bound_port);
    // Its "failed" entry: the saved forward as it stands and the error's message.
    void mark_failed(const PortForward& forward, const std::string& error);

    std::shared_ptr<ActiveForwards> m_active;
    std::shared_ptr<detail::ForwardShared> m_shared;
    std::map<std::string, std::unique_ptr<Running>> m_running;
    // By (bind host, port). libssh reports only the port of a forwarded channel: routes are found by it.
    std::map<std::pair<std::string, std::uint16_t>, RemoteRoute> m_routes;
    // Forwarded channels waiting for their target connect, by connect number.
    std::map<std::uint64_t, ssh_channel> m_pending_channels;
    std::uint64_t m_next_number = 1;
};

// Opens a "direct-tcpip" channel for the accepted connection and hands both to the bridges; on
// failure logs "direct-tcpip open failed" and closes the connection.
void handle_local_accept(ssh::client::Connection& connection, LocalAccept accept, Bridges& bridges);

} // namespace services::port_forward::runtime
