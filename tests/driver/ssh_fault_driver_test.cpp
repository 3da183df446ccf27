// SSH peers that die mid-work, through harbrek-driver with a real sshd: the server processes
// serving the connection are killed with SIGKILL while terminal output flows, while a one-shot
// command runs, while an SFTP upload copies and while a local forward carries data. Each ends with
// the session "disconnected" for the network and still listed until ssh_disconnect takes it out,
// the command or upload failing, the forwarded connection closed, nothing left hanging, and the
// program still answering.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_calls.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestSshd;
namespace fs = std::filesystem;

// A loopback TCP server that sends the same block to whoever connects until the peer goes away.
class StreamingPeer {
public:
    // The thread starts last because serve() reads m_socket at once, so the listening socket must
    // already be stored.
    StreamingPeer() {
        m_port = test_support::free_port();
        m_socket = test_support::listen_on_loopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set first so the loops stop, shutdown then wakes a blocked
    // accept, and the descriptor is closed only after the join, so the thread cannot use a number
    // that has been given to another file.
    ~StreamingPeer() {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    StreamingPeer(const StreamingPeer&) = delete;
    StreamingPeer& operator=(const StreamingPeer&) = delete;
    std::uint16_t port() const { return m_port; }

private:
    // Serves one client at a time; the next is accepted only after sending to the current one
    // fails or the peer is stopping.
    void serve() {
        const std::string block(16 * 1024, 'f');
        while (!m_stopping) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            // The loop body is empty because the condition does the sending. MSG_NOSIGNAL turns a
            // vanished client into an error return, where SIGPIPE would end the whole test
            // process. A partial send needs no follow-up since all bytes are alike.
            while (!m_stopping && ::send(client, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
            ::close(client);
        }
    }

    std::uint16_t m_port = 0;
    int m_socket = -1;
    // Atomic because the destroying thread writes it while the serving thread reads it.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class SshFaultDriverTest : public ::testing::Test {
protected:
    // Prepares the remote directory, the driver and the saved host in that order; a failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        const passwd* user = ::getpwnam(TestSshd::user);
        ASSERT_NE(user, nullptr);
        std::random_device random;
        // The directory lies in the server user's home, outside m_dir, so the random suffix keeps
        // runs apart and TearDown has to remove it.
        m_remote = fs::path(user->pw_dir) / ("fault-" + std::to_string(random()));
        fs::create_directories(m_remote);
        // The test process created the directory, but uploads arrive as the server's user, who
        // must own it to write there. A bare colon after the name also sets that user's login
        // group.
        ASSERT_EQ(test_support::run_program({"chown", "-R", std::string(TestSshd::user) + ":", m_remote.string()}).status,
                  0);
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY},
            {{"XDG_DATA_HOME", m_dir.path().string()}, {"HOME", m_dir.path().string()}, {"NO_COLOR", "1"}},
            {"HARBREK_LOG"}});
        ASSERT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
        // The host is saved without a password; connect_ssh() passes it with each request. Deploy
        // profiles and forwards refer to the host by this id.
        m_host = ok("hosts_create", {{"input",
                                      {{"label", "fault target"},
                                       {"address", "127.0.0.1"},
                                       {"port", m_sshd.port()},
                                       {"username", TestSshd::user},
                                       {"authMethod", "password"}}}})
                     .value("id", "");
        ASSERT_FALSE(m_host.empty());
    }

    // Also runs after a fatal failure in SetUp, when m_driver may still be null. The driver ends
    // before the remote directory is deleted, so it can no longer write there.
    void TearDown() override {
        if (m_driver) {
            m_driver->write_line(R"({"cmd":"__exit"})");
            EXPECT_EQ(m_driver->wait_exit(15s), 0);
        }
        // The error_code overload does not throw, so a failed cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_remote, ignored);
    }

    // Reads one stdout line: an event is kept (a server key question is accepted), an answer returned.
    std::optional<json::Value> read_line(std::chrono::milliseconds timeout) {
        return driver_test_support::read_driver_line(*m_driver, m_events, timeout);
    }

    json::Value call(const std::string& command, const json::Value& args) {
        // The counter is raised before use, so ids start at 1 and do not repeat within a test.
        // Events that arrive before the answer land in m_events for later checks.
        return driver_test_support::call_driver(*m_driver, ++m_last_id, command, args, m_events, 60s);
    }
    // Uses EXPECT because ASSERT needs a void function. After an error answer it returns the
    // fallback null value, and the failure is already recorded with the command's name.
    json::Value ok(const std::string& command, const json::Value& args) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << json::write(answer);
        return answer.value("ok", json::Value());
    }

    template <class Match>
    bool event_seen(Match match, std::chrono::seconds timeout) {
        return driver_test_support::wait_for_event(*m_driver, m_events, std::move(match), timeout, 100ms);
    }

    // The id of the new session, or an empty string if the answer has none; callers assert that it
    // is not empty before going on.
    std::string connect_ssh() {
        json::Value request{{"hostId", m_host},        {"hostLabel", "fault target"}, {"address", "127.0.0.1"},
                            {"port", m_sshd.port()},   {"username", TestSshd::user},  {"authMethod", "password"},
                            {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
        return ok("ssh_connect", {{"request", request}}).value("id", "");
    }

    // SIGKILL cannot be caught, so the server processes have no chance to close the SSH connection
    // in an orderly way. The ASSERT leaves only this helper; the calling test carries on with its
    // own checks.
    void kill_connection_processes() {
        const auto pids = m_sshd.connection_pids();
        ASSERT_FALSE(pids.empty());
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
    }

    // The session ended for the network, stays listed with that status until ssh_disconnect, which
    // removes it; the program answers the health check before and after.
    void expect_dropped_then_removed(const std::string& session) {
        const auto of_session = [&](const std::string& event, const json::Value& payload) {
            return payload.value("sessionId", "") == session && event == "ssh:status";
        };
        // Not fatal on purpose of the checks that follow: the list and the disconnect are still
        // examined if the event is late.
        EXPECT_TRUE(event_seen(
            [&](const std::string& event, const json::Value& payload) {
                return of_session(event, payload) && payload["status"] == "disconnected" &&
                       payload["reason"] == "network";
            },
            30s))
            << "the session did not report its end";
        // Looks through all events kept since the test began: a connection that died must not have
        // been reported as "disconnecting" at any point.
        for (const auto& event : m_events) {
            if (of_session(event["event"], event["payload"])) {
                EXPECT_NE(event["payload"]["status"], "disconnecting") << json::write(event);
            }
        }
        bool listed = false;
        for (const auto& info : ok("sessions_list", json::Value::object())) {
            if (info["id"] == session) {
                listed = true;
                EXPECT_EQ(info["status"], "disconnected");
            }
        }
        EXPECT_TRUE(listed) << "the session left the list before ssh_disconnect";
        EXPECT_EQ(ok("health_check", json::Value::object()), "Desktop bridge is ready.");

        // The loop announces the end before it closes its queue: a disconnect that still finds the
        // queue open is taken and the session announced removed; once the loop is gone the call
        // answers NOT_FOUND and announces nothing. Either way the session leaves the list.
        const auto answer = call("ssh_disconnect", {{"sessionId", session}});
        // Remembers which of the two valid answers came, because it decides whether a removal
        // event is expected below.
        const bool queued = answer.contains("ok");
        if (!queued) {
            EXPECT_EQ(answer.value("err", json::Value()),
                      (json::Value{{"code", "NOT_FOUND"}, {"message", "Session was not found."}}));
        }
        (void)call("health_check", json::Value::object()); // reads what was emitted meanwhile
        // Collects removals from the whole test, not just since the disconnect, so one announced
        // too early or twice also breaks the comparison. There is no filter by session because
        // each test here opens only one.
        std::vector<json::Value> removed;
        for (const auto& event : m_events) {
            if (event["event"] == "ssh:removed")
                removed.push_back(event["payload"]);
        }
        std::vector<json::Value> announced;
        if (queued)
            announced.push_back(json::Value{{"reason", "user"}, {"sessionId", session}});
        // Exactly one removal with reason "user" if the disconnect was taken, and an empty list if
        // it answered NOT_FOUND.
        EXPECT_EQ(removed, announced);
        for (const auto& info : ok("sessions_list", json::Value::object())) {
            EXPECT_NE(info["id"], session);
        }
        EXPECT_EQ(ok("health_check", json::Value::object()), "Desktop bridge is ready.");
    }

    // A direct deploy of the project over the host's session, with `fields` laid over the profile;
    // the run's id.
    std::string start_deploy(json::Value fields) {
        // The project must exist with at least one file, or the commit has nothing to record and
        // fails. The -c options give the author for this one commit, so no git configuration is
        // needed on the machine.
        for (const auto& argv : std::vector<std::vector<std::string>>{
                 {"git", "-C", m_project.string(), "init", "-q", "-b", "main"},
                 {"git", "-C", m_project.string(), "add", "-A"},
                 {"git", "-C", m_project.string(), "-c", "user.name=Fault Test", "-c",
                  "user.email=fault@test.invalid", "commit", "-q", "-m", "first"}})
            EXPECT_EQ(test_support::run_program(argv).status, 0);
        json::Value input{{"name", "site"},
                          {"hostId", m_host},
                          {"localPath", m_project.string()},
                          {"remotePath", m_remote.string()},
                          {"environment", "production"},
                          {"branch", "main"},
                          {"syncStrategy", "sftp"},
                          {"releaseStrategy", "direct"}};
        // Keys in fields replace those of the same name and new ones are added: restartCommand
        // extends the profile, while an empty object leaves it as written above.
        input.update(fields);
        const std::string profile = ok("deploy_profiles_create", {{"input", input}}).value("id", "");
        return ok("deploy_run_start", {{"args", {{"profileId", profile}}}}).value("id", "");
    }

    // Waits until a step is reported as running. Steps are found by the start of their summary, so
    // text after that start does not matter.
    bool step_running(const std::string& run_id, const std::string& summary_start) {
        return event_seen(
            [&](const std::string& event, const json::Value& payload) {
                return event == "deploy:run:update" && payload["runId"] == run_id &&
                       payload["step"]["status"] == "running" &&
                       payload["step"].value("summary", "").starts_with(summary_start);
            },
            60s);
    }

    // Both conditions are needed: the outcome must have left "running", and the step index must be
    // -1, so an update about a numbered step does not end the wait.
    bool run_finished(const std::string& run_id) {
        return event_seen(
            [&](const std::string& event, const json::Value& payload) {
                return event == "deploy:run:update" && payload["runId"] == run_id && payload["outcome"] != "running" &&
                       payload["step"]["stepIndex"] == -1;
            },
            60s);
    }

    // The run's step whose summary starts so.
    json::Value step_of(const std::string& run_id, const std::string& summary_start) {
        // Fetches the finished run afresh instead of using events, and also expects it to have
        // failed, as in both tests that call this.
        const auto run = ok("deploy_run_get", {{"runId", run_id}});
        EXPECT_EQ(run["outcome"], "failed") << json::write(run);
        for (const auto& step : run["steps"])
            if (step.value("summary", "").starts_with(summary_start))
                return step;
        // Records a failure and continues, since FAIL() cannot be used in a function that returns
        // a value.
        ADD_FAILURE() << "no step " << summary_start << " in " << json::write(run);
        return json::Value::object();
    }

    // Declaration order counts: m_project is built from m_dir, and members are destroyed in
    // reverse, so the driver goes before its data directory and the server.
    TestSshd m_sshd;
    test_support::TempDir m_dir;
    fs::path m_project = m_dir.path() / "project";
    fs::path m_remote;
    std::unique_ptr<ChildProcess> m_driver;
    std::string m_host;
    int m_last_id = 0;
    // Grows through the whole test and is not cleared between calls, which lets later checks look
    // back at earlier events.
    std::vector<json::Value> m_events;
};

TEST_F(SshFaultDriverTest, SshFaultKilledWhileTerminalOutputFlows) {
    const auto session = connect_ssh();
    ASSERT_FALSE(session.empty());
    // The trailing newline makes the shell run the line. The loop has no end of its own, so output
    // is still flowing when the processes are killed.
    ok("ssh_write", {{"sessionId", session}, {"data", "while :; do echo flowing; sleep 0.01; done\n"}});
    std::size_t data_events = 0;
    ASSERT_TRUE(event_seen(
        [&](const std::string& event, const json::Value& payload) {
            // The comparison adds 1 for a match and 0 otherwise, so the wait ends once 21 matches
            // are counted; a prompt or the echoed command alone should not be enough.
            data_events += event == "ssh:data" && payload["sessionId"] == session;
            return data_events > 20;
        },
        30s));

    kill_connection_processes();
    expect_dropped_then_removed(session);
}

TEST_F(SshFaultDriverTest, SshFaultKilledWhileAOneShotCommandRuns) {
    fs::create_directories(m_project);
    std::ofstream(m_project / "index.html") << "<h1>fault</h1>\n";
    const auto session = connect_ssh();
    ASSERT_FALSE(session.empty());
    // The restart command loops for ever, so this step cannot finish by itself and only the lost
    // connection can end it.
    const auto run = start_deploy({{"restartCommand", "while :; do echo ticking; sleep 0.05; done"}});
    ASSERT_TRUE(step_running(run, "Restart service"));
    // A step marked running may not have printed yet. Waiting for its output proves that the
    // command is active, and gives the stdout check below something to find.
    ASSERT_TRUE(event_seen(
        [&](const std::string& event, const json::Value& payload) {
            return event == "deploy:run:output" && payload["runId"] == run &&
                   payload.value("text", "").find("ticking") != std::string::npos;
        },
        30s));

    kill_connection_processes();
    ASSERT_TRUE(run_finished(run)) << "the command hangs";
    const auto step = step_of(run, "Restart service");
    // Answered as a channel that closed: the output so far, no exit status.
    EXPECT_EQ(step["status"], "failed") << json::write(step);
    // The command did not exit by itself, so an exit code of any value, even a failing one, would
    // be invented.
    EXPECT_TRUE(step["exitCode"].is_null()) << json::write(step);
    EXPECT_TRUE(step.value("stdout", "").starts_with("ticking\n")) << json::write(step);
    expect_dropped_then_removed(session);
}

TEST_F(SshFaultDriverTest, SshFaultKilledDuringAnSftpUpload) {
    // Large enough that the copy is under way when the test looks; kept out of git, which would
    // only be slow to take it in.
    fs::create_directories(m_project);
    // The temporary stream closes at the end of the statement, so the ignore file is complete
    // before start_deploy() runs git add.
    std::ofstream(m_project / ".gitignore") << "big.bin\n";
    // 256 shifted left by 20 is 268,435,456 bytes, written below as 256 blocks of 1 MiB.
    constexpr std::uintmax_t size_bytes = 256ull << 20;
    {
        // The enclosing block closes the stream, so the file has its full size before the upload
        // begins.
        std::ofstream big(m_project / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'u');
        for (std::uintmax_t written = 0; written < size_bytes; written += block.size())
            big << block;
    }
    const auto session = connect_ssh();
    ASSERT_FALSE(session.empty());
    const auto run = start_deploy(json::Value::object());
    ASSERT_TRUE(step_running(run, "Sync files"));
    // The server runs on this machine, so the uploaded file can be watched directly through the
    // file system.
    const auto remote_file = m_remote / "big.bin";
    const auto copying_by = std::chrono::steady_clock::now() + 60s;
    std::error_code missing;
    // The size is read first, which also sets or clears the error code. For a file that does not
    // exist yet file_size returns the largest possible value, not 0, so the second condition is
    // what keeps the loop waiting.
    while (fs::file_size(remote_file, missing) == 0 || missing) {
        ASSERT_LT(std::chrono::steady_clock::now(), copying_by) << "the upload did not start";
        (void)read_line(10ms);
    }

    kill_connection_processes();
    ASSERT_TRUE(run_finished(run)) << "the upload hangs";
    const auto step = step_of(run, "Sync files");
    EXPECT_EQ(step["status"], "failed") << json::write(step);
    // The session's end drops the upload; its own connection failing first answers its write error.
    const std::string error = step.value("errorMessage", "");
    // Which text appears depends on what notices the loss first, so all three are valid.
    EXPECT_TRUE(error == "SSH SFTP channel was dropped." || error.starts_with("Could not write remote file ") ||
                error.starts_with("Could not open remote file "))
        << json::write(step);
    EXPECT_EQ(step.value("stdout", "").find("Uploaded"), std::string::npos) << json::write(step);
    // The remote file must also exist: on an error file_size returns the largest value, which is
    // not below the full size.
    EXPECT_LT(fs::file_size(remote_file, missing), size_bytes) << "a cut-off upload looks complete";
    EXPECT_EQ(fs::file_size(m_project / "big.bin"), size_bytes);
    expect_dropped_then_removed(session);
}

TEST_F(SshFaultDriverTest, SshFaultKilledWhileALocalForwardCarriesData) {
    // The peer sends without being asked, so the client below only has to read to keep data moving
    // through the forward.
    StreamingPeer peer;
    const auto session = connect_ssh();
    ASSERT_FALSE(session.empty());
    const auto bind_port = test_support::free_port();
    const std::string forward = ok("port_forwards_create", {{"input",
                                                              {{"hostId", m_host},
                                                               {"label", "stream"},
                                                               {"kind", "local"},
                                                               {"bindPort", bind_port},
                                                               {"targetHost", "127.0.0.1"},
                                                               {"targetPort", peer.port()}}}})
                                    .value("id", "");
    ok("port_forwards_start_session", {{"sessionId", session}, {"forwardId", forward}});
    const auto listening_by = std::chrono::steady_clock::now() + 20s;
    // Starting the forward is answered separately from its port being reachable, so the port is
    // tried until it accepts, for at most 20 seconds, while driver output is read in between.
    while (!test_support::accepts_connections(bind_port)) {
        ASSERT_LT(std::chrono::steady_clock::now(), listening_by) << "the forward did not start";
        (void)read_line(20ms);
    }

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(bind_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    char buffer[64 * 1024];
    std::size_t received_bytes = 0;
    // Reads at least 1 MiB before the fault. One call returns at most 64 KiB, so this takes 16
    // reads or more and shows a steady flow, not just one buffered block.
    while (received_bytes < (1u << 20)) {
        const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        // Zero means the other side closed and a negative count is an error; either one this early
        // means the forward broke before anything was killed.
        ASSERT_GT(count, 0) << "the forward ended before the fault";
        received_bytes += static_cast<std::size_t>(count);
    }

    kill_connection_processes();
    // The forwarded connection ends: reading drains what was on its way, then sees the end.
    bool ended = false;
    const auto ending_by = std::chrono::steady_clock::now() + 30s;
    // The poll limits each wait to 100 ms, so a connection that hangs cannot block recv past the
    // 30-second limit. Poll also reports a hang-up or error that was not asked for, and recv then
    // returns 0 or -1, both counted as the end.
    while (!ended && std::chrono::steady_clock::now() < ending_by) {
        pollfd ready{client, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0)
            ended = ::recv(client, buffer, sizeof buffer, 0) <= 0;
        (void)read_line(1ms);
    }
    ::close(client);
    // Checked without stopping the test, so the session's own end is still examined when the
    // forwarded connection hangs.
    EXPECT_TRUE(ended) << "the forwarded connection hangs";
    expect_dropped_then_removed(session);
    // The listener went with the session.
    EXPECT_FALSE(test_support::accepts_connections(bind_port));
}

} // namespace
