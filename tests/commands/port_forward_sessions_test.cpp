// Saved port forwards running on a live session against a real sshd: local and remote tunnels
// carrying HTTP to a local server, start, stop and apply, failures, the automatic start of
// enabled forwards and the end of the session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "ssh_session_fixture.h"
#include "support/child_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::error_record;
using test_support::free_port;

// Polls on the calling thread every 50 ms, so the condition runs many times and must be harmless
// to repeat. The check after the loop catches a condition that came true during the last sleep,
// and means a zero limit still tests it once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// A plain HTTP server on loopback serving one folder.
class HttpServer {
public:
    // Returns only once the port accepts connections, so a test can fetch straight away. The
    // folder exists and holds its file before the server starts, because m_dir is declared, and
    // therefore built, first.
    HttpServer() : m_port(free_port()) {
        std::ofstream(m_dir.path() / "hello.txt") << "hello through the tunnel\n";
        test_support::ChildOptions server;
        server.argv = {"/usr/bin/python3", "-m",        "http.server", std::to_string(m_port),
                       "--bind",           "127.0.0.1", "--directory", m_dir.path().string()};
        m_server = std::make_unique<test_support::ChildProcess>(server);
        if (!eventually([&] { return test_support::accepts_connections(m_port); }))
            throw std::runtime_error("the HTTP server did not start");
    }
    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& folder() const { return m_dir.path(); }

private:
    // Members are destroyed in reverse order, so the server process object goes before the folder
    // it serves. Keep m_dir above m_server.
    test_support::TempDir m_dir;
    std::uint16_t m_port;
    std::unique_ptr<test_support::ChildProcess> m_server;
};

// curl's output and exit status for a path on a loopback port.
test_support::ProgramOutput fetch(std::uint16_t port, const std::string& path = "/hello.txt") {
    // The time limit turns a tunnel that accepts but never answers into a non-zero exit status
    // instead of a hung test. Without -f, curl also exits 0 for an HTTP error page, so a status of
    // 0 alone does not prove that the file arrived.
    return test_support::run_program(
        {"curl", "-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(port) + path});
}

// Server-side listeners on loopback, as `ss -ltn` shows them.
bool server_listens(std::uint16_t port) {
    const auto listing = test_support::run_program({"ss", "-ltnH"}).out;
    // The colon and the trailing space pin the whole number: port 808 matches neither ":8080 " nor
    // ":1808 ". This relies on -n, which keeps ss from printing service names in place of numbers.
    return listing.find(":" + std::to_string(port) + " ") != std::string::npos;
}

class PortForwardSessionTest : public test_support::SshSessionTest {
protected:
    // Saves one host that points at the fixture's sshd, and each forward made here belongs to it.
    // The check is an EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    PortForwardSessionTest() {
        auto host = call("hosts_create",
                         {{"input",
                           {{"label", "tunnel host"}, {"address", "127.0.0.1"}, {"port", m_sshd.port()},
                            {"username", test_support::TestSshd::user}, {"authMethod", "password"}}}});
        EXPECT_TRUE(host.ok) << json::write(host.value);
        m_host_id = host.value["id"];
    }

    // Fills in the host and, unless the test gives one, the label "web". A refused creation is
    // recorded as a failure and yields "", so the caller runs on with an id that matches no
    // forward.
    std::string create_forward(json::Value input) {
        input["hostId"] = m_host_id;
        if (!input.contains("label"))
            input["label"] = "web";
        auto created = call("port_forwards_create", {{"input", input}});
        EXPECT_TRUE(created.ok) << json::write(created.value);
        return created.ok ? created.value["id"].get<std::string>() : "";
    }

    std::string connect_host() { return connect({{"hostId", m_host_id}}); }

    // Also usable after the connection has dropped: this command still answers then, while start,
    // stop and apply are rejected.
    json::Value active(const std::string& session) {
        auto listed = call("port_forwards_active_list", {{"sessionId", session}});
        EXPECT_TRUE(listed.ok) << json::write(listed.value);
        return listed.value;
    }

    // The status of the forward's entry, or "" without one.
    std::string status_of(const std::string& session, const std::string& forward) {
        // A failed forward keeps its entry and gives "failed"; "" means it was not started on this
        // session or has been stopped.
        for (const auto& entry : active(session))
            if (entry["forwardId"] == forward)
                return entry["status"];
        return "";
    }

    // For start, stop and apply, whose successful reply is null. The reply says nothing about the
    // outcome: starting a forward whose port is taken also counts as ok here, so callers poll the
    // active list afterwards.
    void expect_ok(const std::string& name, json::Value args) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << json::write(reply.value);
        EXPECT_TRUE(reply.value.is_null()) << name;
    }

    std::string m_host_id;
};

TEST_F(PortForwardSessionTest, ALocalForwardCarriesHttpThroughTheSessionUntilItIsStopped) {
    HttpServer target;
    // A body large enough to need the channel's flow control several times over.
    std::string body(3 * 1024 * 1024, '\0');
    // The fixed seed gives the same 3,145,728 bytes on each run, and random content makes lost,
    // repeated or reordered blocks show up in the comparison.
    std::mt19937 random(7);
    for (auto& byte : body)
        byte = static_cast<char>(random());
    std::ofstream(target.folder() / "large.bin", std::ios::binary) << body;

    const auto bind_port = free_port();
    const auto forward = create_forward({{"kind", "local"}, {"bindPort", bind_port}, {"targetPort", target.port()}});
    const auto session = connect_host();
    EXPECT_EQ(active(session), json::Value::array()) << "nothing is enabled";

    expect_ok("port_forwards_start_session", {{"sessionId", session}, {"forwardId", forward}});
    ASSERT_TRUE(eventually([&] { return status_of(session, forward) == "active"; }));
    const json::Value expected = json::Value::array({{{"forwardId", forward},
                                                      {"label", "web"},
                                                      {"kind", "local"},
                                                      {"bindHost", "127.0.0.1"},
                                                      {"bindPort", bind_port},
                                                      {"targetHost", "127.0.0.1"},
                                                      {"targetPort", target.port()},
                                                      {"status", "active"},
                                                      {"error", nullptr}}});
    EXPECT_EQ(active(session), expected);

    auto page = fetch(bind_port);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out, "hello through the tunnel\n");
    auto large = fetch(bind_port, "/large.bin");
    EXPECT_EQ(large.status, 0);
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints a size and not megabytes of binary
    // data.
    EXPECT_TRUE(large.out == body) << "received " << large.out.size() << " bytes";

    // Several clients at once, while the terminal keeps working.
    std::vector<std::future<test_support::ProgramOutput>> clients;
    // std::launch::async gives each fetch its own thread; with the default policy they could be
    // deferred and run one by one inside get().
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::async(std::launch::async, [&] { return fetch(bind_port); }));
    // Taken before typing so that only later output is searched. The terminal's echo of the
    // command reads "still-$((6*7))", so "still-42" can only come from the shell having run it.
    const auto before = m_events.all().size();
    type(session, "echo still-$((6*7))\n");
    EXPECT_TRUE(output_contains(session, "still-42", before));
    for (auto& client : clients)
        EXPECT_EQ(client.get().out, "hello through the tunnel\n");

    expect_ok("port_forwards_start_session", {{"sessionId", session}, {"forwardId", forward}});
    // No change is expected, so there is nothing to poll for; the pause gives an unwanted change
    // time to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(active(session), expected) << "a second start changes nothing";

    expect_ok("port_forwards_stop_session", {{"sessionId", session}, {"forwardId", forward}});
    // Stopping removes the entry altogether instead of leaving it with another status.
    ASSERT_TRUE(eventually([&] { return active(session).empty(); }));
    EXPECT_NE(fetch(bind_port).status, 0);
}

TEST_F(PortForwardSessionTest, FailedForwardsAreListedAndApplyStartsThemOnceTheyCan) {
    HttpServer target;
    const auto bind_port = free_port();
    // Holding this listening socket open is what makes the forward's bind fail until it is closed
    // below.
    const int taken = test_support::listen_on_loopback(bind_port);
    ASSERT_GE(taken, 0);

    const auto forward = create_forward(
        {{"kind", "local"}, {"bindPort", bind_port}, {"targetPort", target.port()}, {"enabled", true}});
    // Not enabled, so connecting leaves it alone and the list checked below holds one entry.
    const auto socks = create_forward({{"label", "socks"}, {"kind", "dynamic"}, {"bindPort", free_port()}});
    const auto session = connect_host();

    // The enabled forward was tried when the session began.
    ASSERT_TRUE(eventually([&] { return status_of(session, forward) == "failed"; }));
    auto listed = active(session);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["error"],
              "Could not bind 127.0.0.1:" + std::to_string(bind_port) + ": Address already in use (os error 98)");
    // The input named no target host, and a failed entry shows null there, unlike an active one,
    // which shows 127.0.0.1.
    EXPECT_EQ(listed[0]["targetHost"], nullptr);

    expect_ok("port_forwards_start_session", {{"sessionId", session}, {"forwardId", socks}});
    ASSERT_TRUE(eventually([&] { return status_of(session, socks) == "failed"; }));
    // Index 1 because entries follow the order of starting, not the label: "socks" sorts before
    // "web" but was started after it.
    EXPECT_EQ(active(session)[1]["error"], "Dynamic (-D) SOCKS forwarding is not supported yet.");

    ::close(taken);
    // Must follow the close, since apply tries the failed forward again and needs the port free.
    // The second apply below finds it active and must leave it so.
    expect_ok("port_forwards_apply_session", {{"sessionId", session}});
    ASSERT_TRUE(eventually([&] { return status_of(session, forward) == "active"; }));
    EXPECT_EQ(fetch(bind_port).out, "hello through the tunnel\n");
    expect_ok("port_forwards_apply_session", {{"sessionId", session}});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(status_of(session, forward), "active");

    // The connection drops: no entry claims a listener that is gone.
    for (pid_t pid : m_sshd.connection_pids())
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(status_reached(session, "disconnected", "network"));
    // Entries may remain after the drop, for instance the failed one, so the loop rules out only
    // "active" and also accepts an empty list.
    listed = active(session);
    for (const auto& entry : listed)
        EXPECT_NE(entry["status"], "active") << json::write(entry);
    EXPECT_FALSE(test_support::accepts_connections(bind_port));
    const auto gone = error_record("NOT_FOUND", "Session was not found.");
    EXPECT_EQ(rejected("port_forwards_start_session", {{"sessionId", session}, {"forwardId", forward}}), gone);
    EXPECT_EQ(rejected("port_forwards_stop_session", {{"sessionId", session}, {"forwardId", forward}}), gone);
    EXPECT_EQ(rejected("port_forwards_apply_session", {{"sessionId", session}}), gone);
}

TEST_F(PortForwardSessionTest, ARemoteForwardMakesTheServerListenAndReachesTheLocalTarget) {
    HttpServer target;
    // The server binds this port and the application binds local_port. Both can be fetched from
    // here because the sshd runs on the same machine.
    const auto remote_port = free_port();
    const auto local_port = free_port();
    const auto remote = create_forward({{"label", "back"},
                                        {"kind", "remote"},
                                        {"bindPort", remote_port},
                                        {"targetPort", target.port()},
                                        {"enabled", true}});
    const auto local = create_forward(
        {{"label", "front"}, {"kind", "local"}, {"bindPort", local_port}, {"targetPort", target.port()}, {"enabled", true}});
    // Left disabled so that only two forwards start with the session; its target port has no
    // listener.
    const auto unreachable = create_forward(
        {{"label", "dead end"}, {"kind", "remote"}, {"bindPort", free_port()}, {"targetPort", free_port()}});

    // Both enabled forwards start by themselves, in label order.
    const auto session = connect_host();
    ASSERT_TRUE(eventually([&] { return status_of(session, remote) == "active" && status_of(session, local) == "active"; }));
    auto listed = active(session);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["label"], "back");
    EXPECT_EQ(listed[1]["label"], "front");

    ASSERT_TRUE(eventually([&] { return server_listens(remote_port); }));
    EXPECT_EQ(fetch(remote_port).out, "hello through the tunnel\n");
    EXPECT_EQ(fetch(local_port).out, "hello through the tunnel\n");

    // A remote target nobody listens on closes that connection only.
    expect_ok("port_forwards_start_session", {{"sessionId", session}, {"forwardId", unreachable}});
    // A remote forward is active once the server listens; its target is not tried until a client
    // connects, so a dead target does not make it fail.
    ASSERT_TRUE(eventually([&] { return status_of(session, unreachable) == "active"; }));
    // Third in the list because it was started last, although "dead end" sorts before "front".
    const auto dead_port = active(session)[2]["bindPort"].get<std::uint16_t>();
    EXPECT_NE(fetch(dead_port).out, "hello through the tunnel\n");
    EXPECT_EQ(fetch(remote_port).out, "hello through the tunnel\n");

    expect_ok("port_forwards_stop_session", {{"sessionId", session}, {"forwardId", remote}});
    // Polls the server's own sockets, since an entry gone from the list would not prove that the
    // remote listener was cancelled.
    ASSERT_TRUE(eventually([&] { return !server_listens(remote_port); })) << "the server stopped listening";
    EXPECT_EQ(status_of(session, remote), "");
    EXPECT_EQ(fetch(local_port).out, "hello through the tunnel\n");
}

} // namespace
