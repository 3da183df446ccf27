// The forward runtime: listeners, remote routes, target connects and the bridges.
#include "services/port_forward/runtime.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <variant>

#include <asio/ip/tcp.hpp>

#include "error/os_error.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "runtime/system_text.h"
#include "runtime/wakeup.h"

namespace services::port_forward::runtime {

namespace {

// Carries port forward traffic between TCP sockets and SSH channels. For a local forward, a
// listener task queues accepted sockets, take_accept hands them out, and handle_local_accept opens
// a channel for each. For a remote forward, on_forwarded_channel parks the incoming channel while
// a blocking job connects to the target, and collect_connected joins the two. Both paths end in
// Bridges, whose service copies bytes in both directions without waiting. Background work touches
// only ForwardShared and signals through its wakeup; the manager's maps have no lock, so its
// methods and the channel calls belong to one thread.
constexpr std::string_view log_target = "harbrek_terminal_lib::services::port_forward::runtime";
// One read of either side of a bridge.
constexpr std::size_t bridge_buffer_bytes = 16384;
// libssh's largest channel data packet; bigger writes are split anyway.
constexpr std::size_t channel_write_chunk = 32 * 1024;
constexpr int listen_backlog = 128;

using ::runtime::UniqueFd;
using error::os_error_text;

// A finished connect to a remote forward's target.
struct TargetConnect {
    // The key into m_pending_channels, by which collect_connected finds the channel that waits for
    // this outcome.
    std::uint64_t number = 0;
    // The connected socket, or the error text when no address could be reached.
    std::variant<UniqueFd, std::string> outcome;
    std::string target;
};

} // namespace

namespace detail {

// Held by shared_ptr in the manager, in each accept loop and in each connect job. A connect that
// finishes after the manager is gone therefore still has a place to leave its outcome, and the
// socket closes when the last holder lets go.
struct ForwardShared {
    ForwardShared() : accepts(local_accept_capacity) {}

    ::runtime::Channel<LocalAccept> accepts;
    ::runtime::Wakeup wakeup;
    // Guards ended and connected. It is held just for a push or a swap, and released before the
    // wakeup is signalled.
    std::mutex mutex;
    // Listeners that ended by themselves: forward id and the start they belonged to.
    std::vector<std::pair<std::string, std::uint64_t>> ended;
    std::deque<TargetConnect> connected;
};

} // namespace detail

namespace {

using Shared = detail::ForwardShared;

// For EAI_SYSTEM the real cause is in errno, so this must run before another call can overwrite
// it.
std::string lookup_failure(int code) {
    if (code == EAI_SYSTEM)
        return os_error_text(errno);
    return std::string("failed to lookup address information: ") + ::gai_strerror(code);
}

// Owns the list from getaddrinfo and frees it on each way out of bind_listener and connect_target.
// Pass it by reference: a copy would hold the same pointer and free the list twice. A failed
// lookup leaves the pointer null.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first)
            ::freeaddrinfo(first);
    }
};

// Resolves "host:port" as the system resolver does (a literal address resolves to itself); an
// IPv6 literal may come in brackets.
std::variant<AddressList*, std::string> resolve(AddressList& list, const std::string& host, std::uint16_t port) {
    std::string name = host;
    // getaddrinfo does not take the brackets: "[::1]" has five characters, so substr(1, 3) gives
    // "::1". The length test keeps a short text from being cut.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // Cut short at a NUL byte the name would be another host's.
    if (!::runtime::fits_c_string(name))
        return lookup_failure(EAI_NONAME);
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike. The stream type below keeps an address from being listed again
    // for other socket types.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The lookup can block. start_local runs it on the caller's thread, while targets of remote
    // forwards are resolved inside the blocking job.
    const int code = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list.first);
    if (code != 0)
        return lookup_failure(code);
    return &list;
}

// A non-blocking socket for the address; on failure the error text goes to `last`.
UniqueFd new_socket(const addrinfo& address, std::string& last) {
    // Non-blocking so that connect_target can limit its wait with poll and accept_one cannot get
    // stuck in accept4. SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    UniqueFd socket(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        last = os_error_text(errno);
    return socket;
}

struct Listener {
    UniqueFd socket;
    // Kept beside the socket because the acceptor in start_local has to be told the protocol of a
    // descriptor it did not open.
    int family = AF_INET;
};

// Binds the first resolved address that takes it; the last address's error otherwise.
std::variant<Listener, std::string> bind_listener(const std::string& host, std::uint16_t port) {
    AddressList list;
    auto resolved = resolve(list, host, port);
    if (auto* failure = std::get_if<std::string>(&resolved))
        return *failure;
    // Returned only if the list holds no address; otherwise each failed attempt replaces it.
    std::string last = "could not resolve to any address";
    for (addrinfo* address = list.first; address; address = address->ai_next) {
        UniqueFd socket = new_socket(*address, last);
        if (!socket)
            continue;
        // Lets the port be bound again while old connections on it are still in TIME_WAIT, as when
        // a forward is stopped and soon started again.
        const int one = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(socket.get(), address->ai_addr, address->ai_addrlen) != 0 ||
            ::listen(socket.get(), listen_backlog) != 0) {
            // Read before continue destroys the socket, since closing it may change errno.
            last = os_error_text(errno);
            continue;
        }
        // The first success ends the search, so a name with an IPv6 and an IPv4 address is
        // listened on at one of them, not both.
        return Listener{std::move(socket), address->ai_family};
    }
    return last;
}

// Connects to the target within the limit, trying each resolved address in turn.
std::variant<UniqueFd, std::string> connect_target(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline) {
    AddressList list;
    auto resolved = resolve(list, host, port);
    if (auto* failure = std::get_if<std::string>(&resolved))
        return *failure;
    std::string last = "could not resolve to any address";
    for (addrinfo* address = list.first; address; address = address->ai_next) {
        UniqueFd socket = new_socket(*address, last);
        if (!socket)
            continue;
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0)
            return socket;
        // EINPROGRESS means the connect is under way and poll below awaits it; another error
        // settles this address at once.
        if (errno != EINPROGRESS) {
            last = os_error_text(errno);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        pollfd watch{socket.get(), POLLOUT, 0};
        // The deadline is common to the addresses, so a slow first one leaves less time for the
        // next. With no time left poll is skipped and the address counts as timed out; a negative
        // timeout would make poll wait without limit.
        const int ready = left.count() > 0 ? ::poll(&watch, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            last = os_error_text(ETIMEDOUT);
            continue;
        }
        // A socket becomes writable when a connect fails as well as when it succeeds. SO_ERROR
        // tells which: 0 is connected, anything else is the error of the attempt.
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure == 0)
            return socket;
        last = os_error_text(failure);
    }
    return last;
}

// An accepted connection, or the error that ended the listener.
struct AcceptOutcome {
    // Empty when the listener ended; the caller tests this, not the error text.
    UniqueFd stream;
    std::string error;
};

::runtime::Task<AcceptOutcome> accept_one(asio::ip::tcp::acceptor& acceptor) {
    for (;;) {
        // Waits for readiness only and takes the connection with accept4 below, so the result is a
        // plain descriptor rather than an asio socket. as_tuple delivers an error as a value
        // instead of a throw. The acceptor is a reference, which accept_loop keeps alive through
        // its shared_ptr.
        auto [ec] = co_await acceptor.async_wait(asio::socket_base::wait_read,
                                                 asio::experimental::as_tuple(asio::use_awaitable_t<::runtime::Executor>{}));
        if (ec)
            co_return AcceptOutcome{{}, ec.message()};
        // The flags are set here because on Linux an accepted socket does not inherit them from
        // the listener.
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            co_return AcceptOutcome{UniqueFd(fd), {}};
        const int failure = errno;
        // The client gave up before its connection was taken, or another wake-up took it.
        if (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR || failure == ECONNABORTED)
            continue;
        // Any other error ends the listener, for instance EMFILE when the process has run out of
        // descriptors.
        co_return AcceptOutcome{{}, os_error_text(failure)};
    }
}

// Ends when the stop signal fires or its sending end is gone.
::runtime::Task<bool> stopped(::runtime::Channel<bool> stop) {
    (void)co_await stop.receive();
    co_return true;
}

// Accepts connections and queues them for the session loop, waiting for room when the queue is
// full, until a stop ends either wait; true when an accept failed.
::runtime::Task<bool> accept_connections(std::shared_ptr<Shared> shared, asio::ip::tcp::acceptor& acceptor,
                                         ::runtime::Channel<bool> stop, std::string forward_id,
                                         std::string target_host, std::uint16_t target_port) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
        auto accepting = accept_one(acceptor);
        auto stopping = stopped(stop);
        // The side that finishes first cancels the other: index 0 is the accept, index 1 the stop.
        auto first = co_await (std::move(accepting) || std::move(stopping));
        if (first.index() == 1)
            co_return false;
        auto outcome = std::get<0>(std::move(first));
        if (!outcome.stream) {
            logging::warn(log_target, "local forward accept failed", {{"error", outcome.error}});
            co_return true;
        }
        // Owns the client socket from here. If the stop wins while the queue is full, dropping
        // this closes the client's connection.
        LocalAccept accept{std::move(outcome.stream), forward_id, target_host, target_port};
        // While the send waits for room no further connection is accepted; new clients stay in the
        // kernel's listen queue.
        auto sending = shared->accepts.send(std::move(accept));
        auto stopping_send = stopped(stop);
        auto handed = co_await (std::move(sending) || std::move(stopping_send));
        // A stop, or a send that reports false, is a wanted end and not a failure, so the forward
        // is not put on the ended list.
        if (handed.index() == 1 || !std::get<0>(handed))
            co_return false;
        // Signalled after the queueing, so that a loop that wakes finds the connection there.
        shared->wakeup.wake();
    }
}

// One local forward's listener. However it ends, the listener closes and `done` is set, since the
// session loop waits for it; a throw is logged by the entry guard and ends the forward as a failed
// accept does.
::runtime::Task<void> accept_loop(std::shared_ptr<Shared> shared, std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                  ::runtime::Channel<bool> stop, std::string forward_id, std::string target_host,
                                  std::uint16_t target_port, std::uint64_t generation,
                                  std::shared_ptr<std::promise<void>> done) {
    bool failed = false;
    try {
        failed = co_await accept_connections(shared, *acceptor, stop, forward_id, target_host, target_port);
    } catch (...) {
        ::runtime::log_escaped_exception("port forward listener", std::current_exception());
        failed = true;
    }
    asio::error_code ignored;
    // Closed before done is set: a caller waiting on done may bind the same port as soon as the
    // wait returns.
    acceptor->close(ignored);
    acceptor.reset();
    // A stopped forward is cleaned up by the one who stopped it. One that failed has nobody
    // waiting, so it is reported here for reap_ended.
    if (failed) {
        {
            std::lock_guard lock(shared->mutex);
            shared->ended.emplace_back(forward_id, generation);
        }
        shared->wakeup.wake();
    }
    // Must stay the last step, since stop and the manager's destructor go on as soon as it
    // happens.
    done->set_value();
}

// Only an absent host gets the default; an empty text is passed on as it is.
std::string target_host_of(const PortForward& forward) {
    return forward.target_host.value_or(std::string(default_target_host));
}

std::uint16_t target_port_of(const PortForward& forward) {
    return forward.target_port.value_or(default_target_port);
}

// For channels that were opened: it ends the channel towards the peer and then releases it, so the
// pointer must not be used afterwards.
void close_channel(ssh_channel channel) {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
}

} // namespace

// ---- ForwardManager ------------------------------------------------------------------------

struct ForwardManager::Running {
    // Closing the channel is the stop signal; no value is sent on it. The accept loop holds its
    // own copy of the channel, which sees the close.
    Running() : stop(1) {}
    // Dropping an entry from m_running therefore also tells its listener to end, but does not wait
    // for it.
    ~Running() { stop.close(); }
    // Copying is barred because destroying a copy would close the stop signal it shares with the
    // running forward.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    ::runtime::Channel<bool> stop;
    // Ready once the forward's listener has closed (at once for a remote forward).
    std::shared_future<void> done;
    // Tells apart two starts of the same forward id. If start 4 fails and the forward is stopped
    // and started again as 5, the late report for 4 no longer matches and leaves 5 running.
    std::uint64_t generation = 0;
};

ForwardManager::ForwardManager(std::shared_ptr<ActiveForwards> active)
    : m_active(std::move(active)), m_shared(std::make_shared<Shared>()) {}

ForwardManager::~ForwardManager() {
    // All stops are signalled before the first wait, so the listeners end side by side and not one
    // after another.
    for (auto& [id, running] : m_running)
        running->stop.close();
    for (auto& [id, running] : m_running) {
        // Blocks until the accept loop has finished, so the runtime must still be running and must
        // not depend on this thread.
        running->done.wait();
        m_active->remove_active(id);
    }
    m_running.clear();
    m_shared->accepts.close();
    // Connect jobs still under way are not waited for; their channels are closed here and their
    // sockets go with the shared state. The SSH session must still exist at this point.
    for (auto& [number, channel] : m_pending_channels)
        close_channel(channel);
}

Result<void> ForwardManager::start(ssh::client::Connection& connection, const PortForward& forward) {
    // Starting a running forward again succeeds and changes nothing; its listener and generation
    // stay as they are.
    if (m_running.contains(forward.id))
        return {};
    Result<void> started;
    switch (forward.kind) {
    case PortForwardKind::Dynamic: {
        const std::string text = "Dynamic (-D) SOCKS forwarding is not supported yet.";
        mark_failed(forward, text);
        return std::unexpected(AppError::validation(text));
    }
    case PortForwardKind::Local:
        started = start_local(forward);
        break;
    case PortForwardKind::Remote:
        started = start_remote(connection, forward);
        break;
    }
    // Failures of either kind are recorded before the error is returned. start_local and
    // start_remote add to m_running only on success, so a failed forward can be started again.
    if (!started)
        mark_failed(forward, started.error().message);
    return started;
}

Result<void> ForwardManager::start_local(const PortForward& forward) {
    const std::string bind_text = forward.bind_host + ":" + std::to_string(forward.bind_port);
    auto bound = bind_listener(forward.bind_host, forward.bind_port);
    if (auto* failure = std::get_if<std::string>(&bound))
        return std::unexpected(AppError::setup("Could not bind " + bind_text + ": " + *failure));
    auto& listener = std::get<Listener>(bound);

    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(::runtime::executor());
    asio::error_code ec;
    // Until assign succeeds the listener still owns the descriptor and closes it on the error
    // return. Afterwards release gives it up, since the acceptor would otherwise close the same
    // descriptor a second time.
    acceptor->assign(listener.family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                     listener.socket.get(), ec);
    if (ec)
        return std::unexpected(AppError::setup("Could not bind " + bind_text + ": " + ec.message()));
    (void)listener.socket.release();

    auto running = std::make_unique<Running>();
    running->generation = m_next_number++;
    auto done = std::make_shared<std::promise<void>>();
    // The future is taken before the promise moves into the task. It is shared so that it can be
    // waited on without being used up.
    running->done = done->get_future().share();
    ::runtime::spawn(accept_loop(m_shared, std::move(acceptor), running->stop, forward.id, target_host_of(forward),
                                 target_port_of(forward), running->generation, std::move(done)));
    // The loop may already have failed by now and reported itself as ended. That is harmless,
    // because reap_ended looks at the list later, from the thread that fills this map.
    m_running.emplace(forward.id, std::move(running));

    mark_active(forward, forward.bind_port);
    return {};
}

Result<void> ForwardManager::start_remote(ssh::client::Connection& connection, const PortForward& forward) {
    ssh_session session = connection.session();
    int bound = 0;
    // libssh misreads the bound port when asked for it with a concrete port: ask only for port 0.
    int* bound_out = forward.bind_port == 0 ? &bound : nullptr;
    // libssh sends the host as a C string: cut short at a NUL byte the server would bind another.
    if (!::runtime::fits_c_string(forward.bind_host))
        return std::unexpected(
            AppError::setup("Remote forward request failed: the bind host contains a NUL character"));
    const int code = connection.complete([&] {
        return ssh_channel_listen_forward(session, forward.bind_host.c_str(), forward.bind_port, bound_out);
    });
    if (code != SSH_OK)
        return std::unexpected(AppError::setup("Remote forward request failed: " + connection.error_text()));
    std::uint16_t route_port = forward.bind_port;
    // With bind port 0 the server picks the port: if bound comes back as 40123, the route is
    // stored under 40123. With 8080 nothing is asked for, bound stays 0 and 8080 is kept.
    if (route_port == 0 && bound > 0 && bound < 65536)
        route_port = static_cast<std::uint16_t>(bound);

    // Stored under the real port, by which on_forwarded_channel searches. Assigning to an existing
    // host and port replaces the earlier route.
    m_routes[{forward.bind_host, route_port}] = RemoteRoute{forward.id, target_host_of(forward), target_port_of(forward)};
    mark_active(forward, route_port);

    auto running = std::make_unique<Running>();
    running->generation = m_next_number++;
    std::promise<void> done;
    done.set_value();
    running->done = done.get_future().share();
    m_running.emplace(forward.id, std::move(running));
    return {};
}

// Records what is in effect: the bound port, which may differ from the saved one, and the target
// with its defaults filled in. mark_failed records the saved values instead, so an absent target
// stays absent.
void ForwardManager::mark_active(const PortForward& forward, std::uint16_t bound_port) {
    m_active->upsert({forward.id, forward.label, forward.kind, forward.bind_host, bound_port, target_host_of(forward),
                      target_port_of(forward), "active", std::nullopt});
}

void ForwardManager::mark_failed(const PortForward& forward, const std::string& error) {
    m_active->upsert({forward.id, forward.label, forward.kind, forward.bind_host, forward.bind_port,
                      forward.target_host, forward.target_port, "failed", error});
}

void ForwardManager::stop(ssh::client::Connection& connection, const std::string& forward_id) {
    // A copy of the key, not a pointer into the map. An id that is in neither map passes through
    // the steps below without effect.
    std::optional<std::pair<std::string, std::uint16_t>> key;
    for (const auto& [route_key, route] : m_routes) {
        if (route.forward_id == forward_id) {
            key = route_key;
            break;
        }
    }
    // Only remote forwards have a route. Without a session there is no server to ask, and just the
    // local cleanup remains.
    if (key && connection.session()) {
        ssh_session session = connection.session();
        // The answer does not matter: the forward is stopped either way.
        (void)connection.complete(
            [&] { return ssh_channel_cancel_forward(session, key->first.c_str(), key->second); });
    }
    if (auto found = m_running.find(forward_id); found != m_running.end()) {
        auto running = std::move(found->second);
        m_running.erase(found);
        // Closing the stop signal ends the listener's wait, whether it waits for a client or for
        // room in a full accept queue; neither needs this thread.
        running->stop.close();
        // When this returns the listener is closed, so the same port can be bound again right
        // away.
        running->done.wait();
    }
    std::erase_if(m_routes, [&](const auto& entry) { return entry.second.forward_id == forward_id; });
    m_active->remove(forward_id);
}

int ForwardManager::wakeup_fd() const {
    return m_shared->wakeup.fd();
}

// Clear first, then take accepts, ended listeners and connects. In the other order a signal
// arriving between the last take and the clear would be lost, and its work would lie until the
// next wake.
void ForwardManager::clear_wakeup() {
    m_shared->wakeup.clear();
}

// Gives one connection, or nothing when the queue is empty; it does not wait. Call it until it
// gives nothing, as several may be queued.
std::optional<LocalAccept> ForwardManager::take_accept() {
    return m_shared->accepts.try_receive();
}

void ForwardManager::reap_ended() {
    std::vector<std::pair<std::string, std::uint64_t>> ended;
    {
        std::lock_guard lock(m_shared->mutex);
        // Swapped out so that the lock is not held while the maps change.
        ended.swap(m_shared->ended);
    }
    for (const auto& [id, generation] : ended) {
        auto found = m_running.find(id);
        // The report is stale if the forward has been stopped meanwhile, or stopped and started
        // again under a new generation.
        if (found == m_running.end() || found->second->generation != generation)
            continue;
        m_running.erase(found);
        m_active->remove(id);
    }
}

// Takes over the channel: it is either closed here or kept in m_pending_channels until its connect
// finishes.
void ForwardManager::on_forwarded_channel(ssh_channel channel, int port) {
    const RemoteRoute* route = nullptr;
    for (const auto& [key, candidate] : m_routes) {
        // The call brings only the port, so the bind host in the key cannot be compared; the first
        // route found with this port is used.
        if (key.second == port) {
            route = &candidate;
            break;
        }
    }
    if (!route) {
        logging::warn(log_target, "no remote forward route", {{"port", std::to_string(port)}});
        close_channel(channel);
        return;
    }
    const std::uint64_t number = m_next_number++;
    m_pending_channels.emplace(number, channel);
    // Host and port are copied because route points into m_routes, where stop may erase the entry
    // while the job runs. The channel is not captured either, only its number, which keeps libssh
    // objects off the blocking thread.
    auto job = [shared = m_shared, number, host = route->target_host, target_port = route->target_port] {
        // Counted from when the job begins to run, not from when it was queued.
        const auto deadline = std::chrono::steady_clock::now() + target_connect_limit;
        // The session loop waits for every outcome: a throw (logged by the guard) is a failed connect.
        std::variant<UniqueFd, std::string> outcome = ::runtime::escaped_exception_error().message;
        ::runtime::guard("remote forward target connect",
                         [&] { outcome = connect_target(host, target_port, deadline); });
        TargetConnect finished{number, std::move(outcome), host + ":" + std::to_string(target_port)};
        {
            std::lock_guard lock(shared->mutex);
            shared->connected.push_back(std::move(finished));
        }
        shared->wakeup.wake();
    };
    ::runtime::spawn_blocking_detached(std::move(job));
}

void ForwardManager::collect_connected(Bridges& bridges) {
    std::deque<TargetConnect> connected;
    {
        std::lock_guard lock(m_shared->mutex);
        connected.swap(m_shared->connected);
    }
    for (auto& finished : connected) {
        auto found = m_pending_channels.find(finished.number);
        // The channel is no longer pending; the skipped outcome closes its socket when the local
        // queue is destroyed.
        if (found == m_pending_channels.end())
            continue;
        ssh_channel channel = found->second;
        // Removed before the channel is closed or handed over, so that it has one owner. Left in
        // the map, it would be closed again by the manager's destructor.
        m_pending_channels.erase(found);
        if (auto* failure = std::get_if<std::string>(&finished.outcome)) {
            logging::warn(log_target, "remote forward target connect failed",
                          {{"error", *failure}, {"target", finished.target}});
            close_channel(channel);
            continue;
        }
        // From here Bridges owns the socket as well as the channel.
        bridges.add(std::get<UniqueFd>(std::move(finished.outcome)), channel);
    }
}

// ---- Accepted local connections ------------------------------------------------------------

void handle_local_accept(ssh::client::Connection& connection, LocalAccept accept, Bridges& bridges) {
    // Sent to the server as the origin of the connection. These values stand if the peer address
    // cannot be read; text and port are replaced together, so a default is not mixed with a real
    // value.
    std::string originator = "127.0.0.1";
    int originator_port = 0;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(accept.stream.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        if (peer.ss_family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&peer);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
                originator = text;
                // The port is stored in network byte order: the bytes 0x1F 0x90 become 8080.
                originator_port = ntohs(address->sin_port);
            }
        } else if (peer.ss_family == AF_INET6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&peer);
            if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) {
                originator = text;
                originator_port = ntohs(address->sin6_port);
            }
        }
    }
    // libssh sends the host as a C string: cut short at a NUL byte the server would reach another.
    if (!::runtime::fits_c_string(accept.target_host)) {
        logging::warn(log_target, "direct-tcpip open failed",
                      {{"forward_id", accept.forward_id}, {"error", "the target host contains a NUL character"}});
        // Returning drops accept, which closes the client's socket; the later error returns work
        // the same way.
        return;
    }
    ssh_session session = connection.session();
    // A missing session gives a null channel and so takes the same error path as a failed
    // allocation.
    ssh_channel channel = session ? ssh_channel_new(session) : nullptr;
    if (!channel) {
        logging::warn(log_target, "direct-tcpip open failed",
                      {{"forward_id", accept.forward_id}, {"error", connection.error_text()}});
        return;
    }
    const int code = connection.complete([&] {
        return ssh_channel_open_forward(channel, accept.target_host.c_str(), accept.target_port, originator.c_str(),
                                        originator_port);
    });
    if (code != SSH_OK) {
        logging::warn(log_target, "direct-tcpip open failed",
                      {{"forward_id", accept.forward_id}, {"error", connection.error_text()}});
        // The channel was not opened, so it is released without the close that close_channel
        // sends.
        ssh_channel_free(channel);
        return;
    }
    bridges.add(std::move(accept.stream), channel);
}

// ---- Bridges -------------------------------------------------------------------------------

struct Bridges::Bridge {
    UniqueFd stream;
    ssh_channel channel = nullptr;
    // Nothing more will be read from the socket. The other direction may go on until channel_done
    // is set too; only then does service remove the bridge.
    bool tcp_done = false;
    bool channel_done = false;
    // Keeps the end of data from being sent again on later passes, as tcp_to_channel runs while
    // the other direction is open.
    bool eof_sent = false;
    // Read from the channel, not yet written to the socket.
    std::string to_tcp;
    // The part already written. If send takes 10000 of 16384 bytes, this becomes 10000 and the
    // remaining 6384 go first on the next pass.
    std::size_t to_tcp_offset = 0;
    // Read from the socket, waiting for the peer's window.
    std::string to_channel;
    std::size_t to_channel_offset = 0;

    bool tcp_output_waiting() const { return to_tcp_offset < to_tcp.size(); }
    bool channel_output_waiting() const { return to_channel_offset < to_channel.size(); }
    // Ends both directions at once: the copy loops stop on these flags, and service removes the
    // bridge in the same pass.
    void fail() { tcp_done = channel_done = true; }
};

namespace {

void channel_to_tcp(Bridges::Bridge& bridge) {
    char buffer[bridge_buffer_bytes];
    while (!bridge.channel_done) {
        // The channel is read again only after the last block has been written in full. A slow TCP
        // client therefore costs one block of memory, and unread data holds the peer back through
        // the channel window.
        if (bridge.tcp_output_waiting()) {
            const ssize_t sent = ::send(bridge.stream.get(), bridge.to_tcp.data() + bridge.to_tcp_offset,
                                        bridge.to_tcp.size() - bridge.to_tcp_offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bridge.to_tcp_offset += static_cast<std::size_t>(sent);
                continue;
            }
            // The rest stays in to_tcp, and watch asks for POLLOUT to continue. MSG_NOSIGNAL above
            // turns a write to a closed connection into an error here instead of a SIGPIPE.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            bridge.fail();
            return;
        }
        bridge.to_tcp.clear();
        bridge.to_tcp_offset = 0;
        const int read = ssh_channel_read_nonblocking(bridge.channel, buffer, sizeof buffer, 0);
        if (read > 0) {
            bridge.to_tcp.assign(buffer, static_cast<std::size_t>(read));
            continue;
        }
        // Extended data has no place on a TCP connection.
        while (ssh_channel_read_nonblocking(bridge.channel, buffer, sizeof buffer, 1) > 0) {
        }
        // Reading 0 bytes alone just means nothing has arrived yet; the end needs an error, an EOF
        // or a closed channel. Waiting output has been written by now, so the shutdown below cuts
        // nothing off, and the client may still send.
        if (read < 0 || ssh_channel_is_eof(bridge.channel) || ssh_channel_is_closed(bridge.channel)) {
            bridge.channel_done = true;
            ::shutdown(bridge.stream.get(), SHUT_WR);
        }
        return;
    }
}

void tcp_to_channel(Bridges::Bridge& bridge) {
    char buffer[bridge_buffer_bytes];
    while (!bridge.tcp_done) {
        if (bridge.channel_output_waiting()) {
            const std::uint32_t window = ssh_channel_window_size(bridge.channel);
            if (window == 0)
                return; // the peer's window adjustment arrives through the connection
            // The smallest of three limits: with 16384 bytes waiting and a window of 5000, 5000
            // are written. A full block is below channel_write_chunk, so that limit matters only
            // if the buffer grows.
            const std::size_t chunk = std::min({bridge.to_channel.size() - bridge.to_channel_offset,
                                                static_cast<std::size_t>(window), channel_write_chunk});
            const int written = ssh_channel_write(bridge.channel, bridge.to_channel.data() + bridge.to_channel_offset,
                                                  static_cast<std::uint32_t>(chunk));
            if (written == SSH_ERROR) {
                bridge.fail();
                return;
            }
            // Nothing was taken; the data stays in to_channel for the next pass.
            if (written == 0)
                return;
            bridge.to_channel_offset += static_cast<std::size_t>(written);
            continue;
        }
        bridge.to_channel.clear();
        bridge.to_channel_offset = 0;
        const ssize_t read = ::recv(bridge.stream.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (read > 0) {
            bridge.to_channel.assign(buffer, static_cast<std::size_t>(read));
            continue;
        }
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (read < 0)
            logging::debug(log_target, "forward tcp read ended", {{"error", os_error_text(errno)}});
        // Reached on 0, when the peer has finished sending, and on a real error. Either ends just
        // this direction, so replies from the channel still reach the socket.
        bridge.tcp_done = true;
    }
    // EOF must follow the last data. After a failed channel write there is still unsent output, so
    // no EOF is sent.
    if (bridge.tcp_done && !bridge.eof_sent && !bridge.channel_output_waiting()) {
        bridge.eof_sent = true;
        ssh_channel_send_eof(bridge.channel);
    }
}

} // namespace

Bridges::Bridges() = default;

// Channels are released without a close, and the sockets close with their bridges. The SSH session
// must still exist.
Bridges::~Bridges() {
    for (auto& bridge : m_bridges)
        ssh_channel_free(bridge->channel);
}

// Takes ownership of both ends. No bytes move until the next service call.
void Bridges::add(UniqueFd stream, ssh_channel channel) {
    auto bridge = std::make_unique<Bridge>();
    bridge->stream = std::move(stream);
    bridge->channel = channel;
    m_bridges.push_back(std::move(bridge));
}

void Bridges::service() {
    for (auto& bridge : m_bridges) {
        channel_to_tcp(*bridge);
        tcp_to_channel(*bridge);
    }
    // Removal waits until the loop is over, so the vector does not change while it is walked. A
    // bridge with one finished direction stays.
    std::erase_if(m_bridges, [](const std::unique_ptr<Bridge>& bridge) {
        if (!(bridge->tcp_done && bridge->channel_done))
            return false;
        close_channel(bridge->channel);
        return true;
    });
}

void Bridges::watch(std::vector<pollfd>& fds) const {
    for (const auto& bridge : m_bridges) {
        short events = 0;
        // While to_channel is waiting the socket is not read, so asking for POLLIN would make poll
        // return at once over and over.
        if (!bridge->tcp_done && !bridge->channel_output_waiting())
            events |= POLLIN;
        if (bridge->tcp_output_waiting())
            events |= POLLOUT;
        // A bridge with nothing to ask for is left out, because poll reports a hang-up even for an
        // entry without events and would wake the loop for nothing.
        if (events)
            fds.push_back({bridge->stream.get(), events, 0});
    }
}

} // namespace services::port_forward::runtime
