// The forward manager without a server: local listeners, the accept queue and its limit, stop,
// the active list's entries for started, failed and stopped forwards, and the session's end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "services/port_forward/runtime.h"
#include "support/sshd.h"

namespace {

using namespace std::chrono_literals;
using services::port_forward::PortForward;
using services::port_forward::PortForwardKind;
using services::port_forward::runtime::ActiveForwards;
using services::port_forward::runtime::ActivePortForward;
using services::port_forward::runtime::ForwardManager;

// A connection that has no server behind it: only local forwards can run on it.
class NoConnection final : public services::ssh::client::Connection {
public:
    // There is no session to hand out, so a start or stop that needed the SSH connection for a
    // local forward could not work in these tests.
    ssh_session session() const override { return nullptr; }
    // Sleeps for the full limit, so code that pumps while waiting neither spins nor returns early.
    void pump(std::chrono::milliseconds limit) override { std::this_thread::sleep_for(limit); }
};

// The target host is left unset on purpose: the tests compare how a running entry fills it in with
// how a failed entry leaves it empty.
PortForward local_forward(std::string id, std::uint16_t bind_port) {
    PortForward forward;
    forward.id = std::move(id);
    forward.host_id = "host";
    forward.label = "web";
    forward.kind = PortForwardKind::Local;
    forward.bind_host = "127.0.0.1";
    forward.bind_port = bind_port;
    forward.target_port = 8000;
    return forward;
}

// A client socket connected to the loopback port (or -1).
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback the connect succeeds once the kernel has put the connection in the listener's
    // backlog, before the program accepts it. The queue test depends on this to open more clients
    // than the manager takes in.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

class ForwardManagerTest : public ::testing::Test {
protected:
    // Shared with the manager, so the list outlives it and can be read after the manager has been
    // destroyed.
    std::shared_ptr<ActiveForwards> m_active = std::make_shared<ActiveForwards>();
    NoConnection m_connection;
};

TEST_F(ForwardManagerTest, ALocalForwardListensWithItsDefaultsAndStartingItAgainChangesNothing) {
    const auto port = test_support::free_port();
    ForwardManager manager(m_active);
    auto forward = local_forward("f1", port);
    forward.target_port.reset();
    ASSERT_TRUE(manager.start(m_connection, forward));
    const ActivePortForward expected{"f1", "web", PortForwardKind::Local, "127.0.0.1", port, "127.0.0.1", 80,
                                     "active", std::nullopt};
    EXPECT_EQ(m_active->snapshot(), std::vector<ActivePortForward>{expected});

    // A connection reaches the loop's side of the queue with the target after the defaults.
    const int client = connect_to(port);
    ASSERT_GE(client, 0);
    std::optional<services::port_forward::runtime::LocalAccept> accepted;
    // The connection is accepted in the background and may not be queued yet, so this polls for up
    // to 200 times 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && !accepted; ++i) {
        accepted = manager.take_accept();
        if (!accepted)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->forward_id, "f1");
    EXPECT_EQ(accepted->target_host, "127.0.0.1");
    EXPECT_EQ(accepted->target_port, 80);
    ::close(client);

    // The second start carries a new label and still succeeds, but the entry keeps the old one: a
    // running forward is neither restarted nor updated by starting it again.
    forward.label = "renamed";
    ASSERT_TRUE(manager.start(m_connection, forward));
    EXPECT_EQ(m_active->snapshot(), std::vector<ActivePortForward>{expected});
}

TEST_F(ForwardManagerTest, StopReturnsPromptlyWhileTheAcceptQueueIsFullAndNobodyDrainsIt) {
    const auto port = test_support::free_port();
    ForwardManager manager(m_active);
    ASSERT_TRUE(manager.start(m_connection, local_forward("f1", port)));

    // 32 connections fill the queue; the 33rd is accepted and waits for room; more wait in the backlog.
    std::vector<int> clients;
    // 40 clients cover the three places a connection can be: 32 in the queue, 1 accepted and
    // waiting for room, and 7 in the kernel's backlog.
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    // Gives the accepting side time to fill the queue and block on the 33rd connection, which is
    // the state that stop has to break out of.
    std::this_thread::sleep_for(300ms);

    const auto started = std::chrono::steady_clock::now();
    manager.stop(m_connection, "f1");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(m_active->snapshot().empty());
    EXPECT_FALSE(test_support::accepts_connections(port)) << "the listener is closed";
    // The queue really was full: its 32 connections are still there, the waiting one was dropped.
    int queued = 0;
    // Drained only after the stop, which shows that stopping neither empties the queue nor lets
    // the blocked connection slip in once there is room.
    while (manager.take_accept())
        ++queued;
    EXPECT_EQ(queued, 32);
    for (int fd : clients)
        ::close(fd);
}

TEST_F(ForwardManagerTest, FailuresLeaveAFailedEntryThatAStopRemoves) {
    const auto port = test_support::free_port();
    // Holding the port with another listener is what makes the bind fail with error 98.
    const int taken = test_support::listen_on_loopback(port);
    ASSERT_GE(taken, 0);

    ForwardManager manager(m_active);
    auto busy = local_forward("busy", port);
    const std::string bind_error =
        "Could not bind 127.0.0.1:" + std::to_string(port) + ": Address already in use (os error 98)";
    EXPECT_EQ(manager.start(m_connection, busy), Result<void>(std::unexpected(AppError::setup(bind_error))));

    // This forward uses the occupied port as well, yet it reports the unsupported kind, so the
    // kind is checked before a bind is tried.
    auto dynamic = local_forward("socks", port);
    dynamic.kind = PortForwardKind::Dynamic;
    dynamic.target_port.reset();
    const std::string dynamic_error = "Dynamic (-D) SOCKS forwarding is not supported yet.";
    EXPECT_EQ(manager.start(m_connection, dynamic), Result<void>(std::unexpected(AppError::validation(dynamic_error))));

    auto unresolvable = local_forward("nowhere", port);
    // The top-level name "invalid" is reserved and does not resolve. The text after the prefix
    // comes from the resolver and varies between systems, so only the prefix is compared.
    unresolvable.bind_host = "no-such-host.invalid";
    auto refused = manager.start(m_connection, unresolvable);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Could not bind no-such-host.invalid:" + std::to_string(port) + ": "))
        << refused.error().message;

    // A failed entry keeps the saved forward's own target.
    const std::vector<ActivePortForward> expected{
        {"busy", "web", PortForwardKind::Local, "127.0.0.1", port, std::nullopt, 8000, "failed", bind_error},
        {"socks", "web", PortForwardKind::Dynamic, "127.0.0.1", port, std::nullopt, std::nullopt, "failed",
         dynamic_error},
        {"nowhere", "web", PortForwardKind::Local, "no-such-host.invalid", port, std::nullopt, 8000, "failed",
         refused.error().message},
    };
    // The entries appear in the order of the start attempts, and the target host stays empty
    // because the defaults are filled in only for a forward that runs.
    EXPECT_EQ(m_active->snapshot(), expected);

    // Once the port is free the same forward starts and its entry is replaced in place.
    ::close(taken);
    ASSERT_TRUE(manager.start(m_connection, busy));
    auto listed = m_active->snapshot();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].status, "active");
    EXPECT_EQ(listed[0].target_host, "127.0.0.1");

    manager.stop(m_connection, "socks");
    // Stopping an id that is not listed changes nothing; the size of 2 below comes from removing
    // "socks" alone.
    manager.stop(m_connection, "unknown");
    listed = m_active->snapshot();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].forward_id, "busy");
    EXPECT_EQ(listed[1].forward_id, "nowhere");
}

TEST_F(ForwardManagerTest, TheSessionsEndClosesEveryListenerAndLeavesNoActiveEntry) {
    const auto first = test_support::free_port();
    const auto second = test_support::free_port();
    {
        ForwardManager manager(m_active);
        ASSERT_TRUE(manager.start(m_connection, local_forward("a", first)));
        ASSERT_TRUE(manager.start(m_connection, local_forward("b", second)));
        // It shares the second port without conflict because a dynamic forward is refused before
        // it binds.
        auto dynamic = local_forward("c", second);
        dynamic.kind = PortForwardKind::Dynamic;
        EXPECT_FALSE(manager.start(m_connection, dynamic));
        // Proves that the probe can reach a live listener, so the refusal after the block really
        // means that it was closed.
        EXPECT_TRUE(test_support::accepts_connections(first));
    }
    EXPECT_FALSE(test_support::accepts_connections(first));
    EXPECT_FALSE(test_support::accepts_connections(second));
    auto listed = m_active->snapshot();
    // The manager's destructor removes the entries "a" and "b" of its running forwards but keeps
    // the failed one, so its error can still be read after the session has ended.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].forward_id, "c");
    EXPECT_EQ(listed[0].status, "failed");
}

} // namespace
