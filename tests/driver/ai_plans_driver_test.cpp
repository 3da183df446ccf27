// Approved runbook steps through harbrek-driver: cards prepared for a real local shell and a real
// SSH session run only after approval, once, and leave their audit entry, timeline entry and run
// events; a card whose session went away stays approved; a command holding a control byte is
// never typed into bash, locally or over SSH.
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
#include "services/keys/ssh_wire.h"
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
        return driver_test_support::call_driver(*m_driver, ++m_last_id, command, args, m_events);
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

    std::string open_local_shell(const std::string& shell = "/bin/sh") {
        return ok("local_pty_open", {{"request", {{"cols", 0}, {"rows", 0}, {"shell", shell}}}})["id"];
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
    // The session's terminal output so far, decoded.
    std::string output_of(const std::string& session_id) const {
        std::string out;
        for (const auto& event : m_events) {
            const auto& payload = event["payload"];
            if ((event["event"] != "local:data" && event["event"] != "ssh:data") || payload["sessionId"] != session_id)
                continue;
            if (auto bytes = services::keys::base64_decode(payload["data"].get<std::string>()))
                out.append(bytes->begin(), bytes->end());
        }
        return out;
    }
    // Reads the driver's lines until the session's output shows the text.
    bool output_shows(const std::string& session_id, const std::string& text) {
        const auto shown = [&](const std::string&, const json::Value&) {
            return output_of(session_id).find(text) != std::string::npos;
        };
        return driver_test_support::wait_for_event(*m_driver, m_events, shown, 15s, 100ms);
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
    std::vector<json::Value> m_events;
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

// Bash's line editor acts on control bytes before the shell reads the line, so each text below
// reads as something other than what bash runs: `rm -rf <folder>` (DEL and BS erase the "x", a TAB
// after "r" completes nothing, ESC [ H moves to the start of the line before the "r"), or a second
// command after the CR. Saved as a runbook step it is refused; approved as the edit of a card it
// does not match, and none of it reaches the terminal. A plain card runs last: the shell was
// listening, its line was empty, and its echo never showed a folder's name.
TEST_F(AiPlansDriverTest, CommandsHoldingControlBytesAreNeverTyped) {
    const std::string step_refusal = "Each executable runbook step must be one command line under 2,000 characters.";
    const std::string mismatch = "This request does not match the approved plan card.";
    for (const std::string kind : {"local", "ssh"}) {
        SCOPED_TRACE(kind);
        const auto session = kind == "local" ? open_local_shell("/bin/bash") : connect_ssh();
        ASSERT_FALSE(session.empty());
        // One folder per case, which the SSH test user may remove and write into.
        const auto folder = [&](const char* name) {
            const auto path = m_files.path() / ("victim-" + kind + "-" + name);
            std::filesystem::create_directories(path);
            std::ofstream(path / "keep") << "kept\n";
            std::filesystem::permissions(path, std::filesystem::perms::all);
            return path;
        };
        const auto del = folder("del");
        const auto bs = folder("bs");
        const auto tab = folder("tab");
        const auto cr = folder("cr");
        const auto esc = folder("esc");
        const struct {
            std::filesystem::path folder;
            std::string text;
        } cases[] = {
            {del, "rx\x7fm -rf " + del.string()},
            {bs, "rx\bm -rf " + bs.string()},
            {tab, "r\tm -rf " + tab.string()},
            {cr, "echo one\rtouch " + (cr / "second").string()},
            {esc, "m -rf " + esc.string() + "\x1b[Hr"},
        };
        for (const auto& [victim, text] : cases) {
            SCOPED_TRACE(victim.filename().string());
            EXPECT_EQ(refusal("ai_runbook_create",
                              {{"input", {{"title", "Hostile"}, {"body", "```bash\n" + text + "\n```\n"}}}}),
                      step_refusal);
            const auto card = prepare("echo plain", session, kind, "Target");
            ok("ai_plan_approve",
               {{"decision",
                 {{"planId", card["id"]}, {"outcome", "edited"}, {"command", text}, {"runId", card["runId"]}}}});
            EXPECT_EQ(refusal("ai_plan_execute", execute_args(card, text + "\n")), mismatch);
            EXPECT_EQ(refusal("ai_plan_execute", execute_args(card, text)), mismatch);
            EXPECT_EQ(run_event_types(card), (std::vector<std::string>{"runbook_prepared", "approval_resolved"}));
        }

        const auto done = m_files.path() / ("done-" + kind);
        const auto last = prepare("touch " + done.string(), session, kind, "Target");
        approve(last);
        EXPECT_TRUE(ok("ai_plan_execute", execute_args(last, "touch " + done.string() + "\n")).is_null());
        ASSERT_TRUE(test_support::wait_for_file(done));
        EXPECT_TRUE(output_shows(session, done.filename().string()));
        for (const auto& [victim, text] : cases) {
            EXPECT_EQ(test_support::read_file(victim / "keep"), "kept\n") << victim;
            EXPECT_FALSE(std::filesystem::exists(victim / "second")) << victim;
        }
        EXPECT_EQ(output_of(session).find("victim-"), std::string::npos) << output_of(session);
    }
}

} // namespace
