// The exit through harbrek-driver with terminals open: every SSH session and local shell is removed,
// quickly when all loops answer, after the 2-second deadline when one loop is stuck; work the exit
// does not stop (a running copy) and input a terminal never reads do not hold it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_calls.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestSshd;

// Resumes stopped server processes however the test ends, so the server can be torn down.
class StoppedProcesses {
public:
    explicit StoppedProcesses(std::vector<pid_t> pids) : m_pids(std::move(pids)) {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    ~StoppedProcesses() {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
    }
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;

private:
    std::vector<pid_t> m_pids;
};

class TerminalExitTest : public ::testing::Test {
protected:
    void SetUp() override { start_driver(); }

    void start_driver() {
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY},
            {{"XDG_DATA_HOME", m_dir.path().string()}, {"HOME", m_dir.path().string()}, {"NO_COLOR", "1"}},
            {"HARBREK_LOG"}});
        ASSERT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }

    // Sends one request and returns its answer line, accepting the server key whenever one is put
    // to the user meanwhile (those answers carry string ids and are skipped).
    json::Value call(const std::string& command, const json::Value& args) {
        return driver_test_support::call_driver(*m_driver, ++m_last_id, command, args);
    }

    // Opens an SSH session with the test server's password; its id.
    std::string connect_ssh() {
        json::Value request{{"hostId", "host_1"},   {"hostLabel", "Test server"},      {"address", "127.0.0.1"},
                            {"port", m_sshd.port()}, {"username", TestSshd::user},      {"authMethod", "password"},
                            {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
        auto answer = call("ssh_connect", {{"request", request}});
        EXPECT_TRUE(answer.contains("ok")) << json::write(answer);
        return answer.contains("ok") ? answer["ok"]["id"].get<std::string>() : "";
    }

    std::string open_local_shell() {
        auto answer = call("local_pty_open", {{"request", {{"cols", 0}, {"rows", 0}}}});
        EXPECT_TRUE(answer.contains("ok")) << json::write(answer);
        return answer.contains("ok") ? answer["ok"]["id"].get<std::string>() : "";
    }

    // Sends the exit and returns how long the process took to end.
    std::chrono::steady_clock::duration exit_duration() {
        const auto started = std::chrono::steady_clock::now();
        m_driver->write_line(R"({"cmd":"__exit"})");
        EXPECT_EQ(m_driver->wait_exit(15s), 0);
        return std::chrono::steady_clock::now() - started;
    }

    // The payloads of every event of that name the driver wrote.
    std::vector<json::Value> events_named(const std::string& name) const {
        std::vector<json::Value> payloads;
        for (const auto& line : m_driver->stdout_lines()) {
            auto parsed = json::parse(line);
            if (parsed && parsed->value("event", "") == name)
                payloads.push_back((*parsed)["payload"]);
        }
        return payloads;
    }

    std::size_t log_count(std::string_view text) const {
        auto log = m_driver->stderr_lines();
        return std::count_if(log.begin(), log.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    }

    // Every terminal opened before the exit is removed exactly once, the SSH ones for the user.
    void expect_all_removed(const std::vector<std::string>& ssh_ids, const std::string& local_id) const {
        EXPECT_EQ(events_named("local:removed"), (std::vector<json::Value>{{{"sessionId", local_id}}}));
        std::vector<std::string> removed;
        for (const auto& payload : events_named("ssh:removed")) {
            EXPECT_EQ(payload["reason"], "user") << json::write(payload);
            removed.push_back(payload["sessionId"].get<std::string>());
        }
        std::sort(removed.begin(), removed.end());
        auto expected = ssh_ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removed, expected);
    }

    TestSshd m_sshd;
    test_support::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_driver;
    int m_last_id = 0;
};

TEST_F(TerminalExitTest, ExitRemovesEveryTerminalWellWithinTheDeadline) {
    const std::vector<std::string> ssh_ids{connect_ssh(), connect_ssh()};
    const auto local_id = open_local_shell();

    EXPECT_LT(exit_duration(), 1s);
    expect_all_removed(ssh_ids, local_id);
    EXPECT_EQ(log_count("shutdown deadline reached"), 0u);
}

TEST_F(TerminalExitTest, ASessionWhoseLoopIsStuckHoldsTheExitForTheDeadlineOnly) {
    const auto stuck = connect_ssh();
    // The first connection's server processes, before the second connection adds its own.
    StoppedProcesses stopped(m_sshd.connection_pids());
    const std::vector<std::string> ssh_ids{stuck, connect_ssh()};
    const auto local_id = open_local_shell();
    // Far more than the channel window: the loop keeps trying to send to a server that reads nothing.
    auto written = call("ssh_write", {{"sessionId", stuck}, {"data", std::string(8 * 1024 * 1024, 'x')}});
    EXPECT_TRUE(written.contains("ok") && written["ok"].is_null()) << json::write(written);

    const auto took = exit_duration();
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    expect_all_removed(ssh_ids, local_id);
    EXPECT_EQ(log_count("shutdown deadline reached"), 1u);
}

TEST_F(TerminalExitTest, ASignalEndsTheProcessWithinTheDeadlinesWhileACopyIsStillRunning) {
    const auto ssh_id = connect_ssh();
    const auto local_id = open_local_shell();
    // A sparse file far larger than can be copied in the seconds the test allows: the copy is
    // still running when the signal comes.
    namespace fs = std::filesystem;
    const fs::path source = m_dir.path() / "copy-source";
    const fs::path destination = m_dir.path() / "copy-destination";
    fs::create_directories(source);
    std::ofstream(source / "big.bin").close();
    fs::resize_file(source / "big.bin", 64ull << 30);
    json::Value endpoint_from{{"protocol", "local"}, {"path", source.string()}};
    json::Value endpoint_to{{"protocol", "local"}, {"path", destination.string()}};
    json::Value item{{"path", (source / "big.bin").string()}, {"name", "big.bin"}, {"kind", "file"}};
    json::Value request{{"source", endpoint_from}, {"items", json::Value::array({item})}, {"destination", endpoint_to}};
    m_driver->write_line(json::write(json::Value{{"id", "copy"}, {"cmd", "files_transfer"}, {"args", {{"request", request}}}}));
    const auto copying_by = std::chrono::steady_clock::now() + 20s;
    std::error_code missing;
    while (fs::file_size(destination / "big.bin", missing) == 0 || missing) {
        ASSERT_LT(std::chrono::steady_clock::now(), copying_by) << "the copy did not start";
        std::this_thread::sleep_for(10ms);
    }

    const auto started = std::chrono::steady_clock::now();
    m_driver->send_signal(SIGTERM);
    EXPECT_EQ(m_driver->wait_exit(15s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the exit waited for the copy";
    expect_all_removed({ssh_id}, local_id);
    EXPECT_EQ(log_count("shutdown deadline reached"), 0u);
    for (const auto& line : m_driver->stdout_lines())
        EXPECT_EQ(line.find(R"("id":"copy")"), std::string::npos) << "the copy was answered: " << line;
}

TEST_F(TerminalExitTest, InputPendingForATerminalThatDoesNotReadHoldsNeitherCommandsNorTheExit) {
    // A program that keeps its terminal raw and never reads it.
    const auto program = m_dir.path() / "raw-and-deaf";
    std::ofstream(program) << "#!/bin/sh\nstty raw -echo\necho RAW-READY\nexec sleep 1000\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    enum class Ending { ExitRequest, Signal };
    for (const auto ending : {Ending::ExitRequest, Ending::Signal}) {
        SCOPED_TRACE(ending == Ending::ExitRequest ? "__exit" : "SIGTERM");
        if (ending != Ending::ExitRequest)
            start_driver();
        auto opened = call("local_pty_open", {{"request", {{"cols", 0}, {"rows", 0}, {"shell", program.string()}}}});
        ASSERT_TRUE(opened.contains("ok")) << json::write(opened);
        const std::string id = opened["ok"]["id"].get<std::string>();
        // Its first output comes after the terminal went raw.
        ASSERT_TRUE(m_driver->wait_stdout_containing(R"("event":"local:data")", 10s));

        auto pasted = call("local_pty_write", {{"sessionId", id}, {"data", std::string(1'000'000, 'p')}});
        EXPECT_TRUE(pasted.contains("ok") && pasted["ok"].is_null()) << json::write(pasted);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(call("health_check", json::Value::object())["ok"], "Desktop bridge is ready.");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        auto flooded = call("local_pty_write", {{"sessionId", id}, {"data", std::string(10 * 1024 * 1024, 'q')}});
        EXPECT_EQ(flooded["err"], (json::Value{{"code", "CONFLICT"}, {"message", "Terminal input is backed up; try again."}}));

        const auto started = std::chrono::steady_clock::now();
        if (ending == Ending::ExitRequest)
            m_driver->write_line(R"({"cmd":"__exit"})");
        else
            m_driver->send_signal(SIGTERM);
        EXPECT_EQ(m_driver->wait_exit(15s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_EQ(events_named("local:removed"), (std::vector<json::Value>{{{"sessionId", id}}}));
    }
}

} // namespace
