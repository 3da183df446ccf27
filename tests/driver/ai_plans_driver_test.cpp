// Approved runbook steps through harbrek-driver: cards prepared for a real local shell and a real
// SSH session run only after approval, once, and leave their audit entry, timeline entry and run
// events; a card whose session went away stays approved.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_calls.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/sshd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestSshd;

class AiPlansDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The SSH test user writes its files here too.
        std::filesystem::permissions(m_files.path(), std::filesystem::perms::all);
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY},
            {{"XDG_DATA_HOME", m_dir.path().string()}, {"HOME", m_dir.path().string()}, {"NO_COLOR", "1"}},
            {"HARBREK_LOG"}});
        ASSERT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }

    // Sends one request and returns its answer line, accepting a server key put to the user meanwhile.
    json::Value call(const std::string& command, const json::Value& args) {
        return driver_test_support::call_driver(*m_driver, ++m_last_id, command, args);
    }
    json::Value ok(const std::string& command, const json::Value& args) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.contains("ok")) << command << " " << json::write(answer);
        return answer.value("ok", json::Value());
    }
    // The rejection's message.
    std::string refusal(const std::string& command, const json::Value& args) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.contains("err")) << command << " " << json::write(answer);
        return answer.contains("err") ? answer["err"].value("message", json::write(answer["err"])) : "";
    }

    std::string open_local_shell() {
        return ok("local_pty_open", {{"request", {{"cols", 0}, {"rows", 0}, {"shell", "/bin/sh"}}}})["id"];
    }
    std::string connect_ssh() {
        json::Value request{{"hostId", "host_1"},   {"hostLabel", "Test server"},      {"address", "127.0.0.1"},
                            {"port", m_sshd.port()}, {"username", TestSshd::user},      {"authMethod", "password"},
                            {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
        return ok("ssh_connect", {{"request", request}})["id"];
    }

    // A one-step runbook prepared for the session: its card.
    json::Value prepare(const std::string& command, const std::string& session_id, const std::string& kind,
                        const std::string& label) {
        const auto runbook = ok("ai_runbook_create", {{"input", {{"title", "Step " + std::to_string(++m_runbooks)},
                                                                 {"body", "```bash\n" + command + "\n```\n"}}}});
        const auto preview = ok("ai_runbook_prepare_execution", {{"input",
                                                                  {{"runbookId", runbook["id"]},
                                                                   {"sessionId", session_id},
                                                                   {"sessionKind", kind},
                                                                   {"targetLabel", label}}}});
        return preview["plans"][0];
    }
    json::Value execute_args(const json::Value& card, const std::string& command) {
        return {{"planId", card["id"]},
                {"sessionId", card["target"]["sessionId"]},
                {"sessionKind", card["target"]["kind"]},
                {"command", command},
                {"runId", card["runId"]}};
    }
    void approve(const json::Value& card) {
        ok("ai_plan_approve", {{"decision", {{"planId", card["id"]}, {"outcome", "approved"}, {"runId", card["runId"]}}}});
    }
    std::vector<std::string> run_event_types(const json::Value& card) {
        std::vector<std::string> types;
        const auto run = ok("ai_run_get", {{"runId", card["runId"]}});
        for (const auto& event : run["events"])
            types.push_back(event["eventType"]);
        return types;
    }

    TestSshd m_sshd;
    test_support::TempDir m_dir;
    test_support::TempDir m_files;
    std::unique_ptr<ChildProcess> m_driver;
    int m_last_id = 0;
    int m_runbooks = 0;
};

TEST_F(AiPlansDriverTest, ApprovedStepRunsOnceInALocalShell) {
    const auto pty = open_local_shell();
    const auto target = m_files.path() / "ok";
    const auto command = "touch " + target.string();
    const auto card = prepare(command, pty, "local", "Local");
    EXPECT_EQ(card["target"]["kind"], "local");

    EXPECT_EQ(refusal("ai_plan_execute", execute_args(card, command + "\n")),
              "Approve this plan card before running it.");
    EXPECT_EQ(run_event_types(card), std::vector<std::string>{"runbook_prepared"});

    approve(card);
    EXPECT_TRUE(ok("ai_plan_execute", execute_args(card, command + "\n")).is_null());
    EXPECT_TRUE(test_support::wait_for_file(target));

    const auto audit = ok("ai_audit_list", json::Value::object())[0];
    EXPECT_EQ(audit["action"], "plan_execute");
    EXPECT_EQ(audit["targetKind"], "local");
    EXPECT_EQ(audit["targetLabel"], "Local");
    const auto timeline = ok("ai_timeline_list", {{"sessionId", pty}});
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline[0]["eventType"], "command_executed");
    EXPECT_EQ(timeline[0]["title"], "Approved command executed");
    EXPECT_EQ(timeline[0]["detail"], "plan_id=" + card["id"].get<std::string>());
    EXPECT_EQ(timeline[0]["hostLabel"], "Local");
    const auto events = ok("ai_run_get", {{"runId", card["runId"]}})["events"];
    ASSERT_EQ(events.size(), 4u);
    const json::Value expected_payload = {{"planId", card["id"]}, {"targetKind", "local"}};
    EXPECT_EQ(events[2]["eventType"], "command_execution_started");
    EXPECT_EQ(events[3]["eventType"], "command_execution_dispatched");
    EXPECT_EQ(events[2]["payload"], expected_payload);
    EXPECT_EQ(events[3]["payload"], expected_payload);

    EXPECT_EQ(refusal("ai_plan_execute", execute_args(card, command + "\n")), "This plan card has already run.");

    // An edited step runs with its edit, sent with its line feed.
    const auto edited_target = m_files.path() / "edited";
    const auto other = prepare("touch " + (m_files.path() / "unedited").string(), pty, "local", "Local");
    ok("ai_plan_approve", {{"decision",
                            {{"planId", other["id"]}, {"outcome", "edited"}, {"command", "touch " + edited_target.string()}}}});
    EXPECT_TRUE(ok("ai_plan_execute", execute_args(other, "touch " + edited_target.string() + "\n")).is_null());
    EXPECT_TRUE(test_support::wait_for_file(edited_target));
    EXPECT_FALSE(std::filesystem::exists(m_files.path() / "unedited"));
}

TEST_F(AiPlansDriverTest, ApprovedStepRunsInAnSshSessionAndSurvivesAFailedDelivery) {
    const auto session = connect_ssh();
    ASSERT_FALSE(session.empty());
    const auto target = m_files.path() / "h5";
    const auto command = "echo plan-ok > " + target.string();
    const auto card = prepare(command, session, "ssh", "web-1");
    approve(card);
    EXPECT_TRUE(ok("ai_plan_execute", execute_args(card, command + "\n")).is_null());
    ASSERT_TRUE(test_support::wait_for_file(target));
    for (int i = 0; i < 100 && test_support::read_file(target) != "plan-ok\n"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test_support::read_file(target), "plan-ok\n");
    const auto audit = ok("ai_audit_list", json::Value::object())[0];
    EXPECT_EQ(audit["targetKind"], "ssh");
    EXPECT_EQ(audit["targetLabel"], "Test server");

    // The session is gone before the next approved step is sent.
    const auto later_target = m_files.path() / "later";
    const auto later = prepare("touch " + later_target.string(), session, "ssh", "web-1");
    approve(later);
    ok("ssh_disconnect", {{"sessionId", session}});
    EXPECT_EQ(refusal("ai_plan_execute", execute_args(later, "touch " + later_target.string() + "\n")),
              "Session was not found.");
    EXPECT_EQ(run_event_types(later),
              (std::vector<std::string>{"runbook_prepared", "approval_resolved", "command_execution_started"}));
    // Still approved: refused for the missing session again, not as already run.
    EXPECT_EQ(refusal("ai_plan_execute", execute_args(later, "touch " + later_target.string() + "\n")),
              "Session was not found.");
    EXPECT_FALSE(std::filesystem::exists(later_target));
}

} // namespace
