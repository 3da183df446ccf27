// Plan card decisions and executions through the command table, with a real local shell: what a
// decision records and answers, that only an approved card runs, once and as approved, and what an
// execution records around the write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
#include "services/local_pty/local_pty_service.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::error_record;
namespace plan = services::ai::plan;
namespace store = services::ai::store;

class AiPlanCommandsTest : public test_support::CommandHarness {
protected:
    AiPlanCommandsTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(++m_now); });
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        m_db.execute("INSERT INTO ai_conversations (id, title, mode, created_at, updated_at) "
                     "VALUES ('conv', 'Chat', 'ask', 1, 1)");
        m_orchestrator = std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr);
        m_app.state.add(m_orchestrator);
        m_app.state.add(m_ptys);
    }

    std::string open_shell() {
        const auto info = ok("local_pty_open", R"({"request":{"cols":80,"rows":24,"shell":"/bin/sh"}})");
        return info["id"].get<std::string>();
    }
    std::string start_run(const std::string& id) {
        EXPECT_TRUE(runtime::block_on(store::start_run(m_db.pool(), id, "conv", "runbook_prepare", std::nullopt,
                                                       std::nullopt, std::nullopt))
                        .has_value());
        return id;
    }
    // Issues a card bound to the local terminal, as runbook preparation does.
    void issue(const std::string& id, const std::string& pty, const std::string& command,
               services::ai::model::RiskClass risk = services::ai::model::RiskClass::Execute) {
        plan::Plan card;
        card.id = id;
        card.run_id = "run-1";
        card.target = {.kind = "local", .session_id = pty};
        card.action.command = command;
        card.action.risk = risk;
        card.plan_kind = "runbook";
        m_orchestrator->plan_registry().issue(card);
    }
    void decide(const std::string& id, const std::string& outcome, const std::string& extra = "") {
        ok("ai_plan_approve", R"({"decision":{"planId":")" + id + R"(","outcome":")" + outcome + "\"" + extra + "}}");
    }
    commands::Reply execute(const std::string& id, const std::string& pty, const std::string& command,
                            const std::string& kind = "local", const std::string& run = "run-1") {
        json::Record args = {{"planId", id}, {"sessionId", pty}, {"sessionKind", kind}, {"command", command}};
        if (!run.empty())
            args["runId"] = run;
        return call("ai_plan_execute", json::write(args));
    }
    std::vector<store::AuditEntry> audit() {
        return runtime::block_on(store::list_audit(m_db.pool(), 200)).value();
    }
    std::vector<std::string> run_events(const std::string& run) {
        std::vector<std::string> events;
        const auto listed = runtime::block_on(store::list_run_events(m_db.pool(), run)).value();
        for (const auto& event : listed)
            events.push_back(event.event_type + " " + event.payload_json);
        return events;
    }

    // Every record a second later than the one before, so newest-first listings are exact.
    std::int64_t m_now = 1'700'000'000;
    std::shared_ptr<services::ai::orchestrator::Orchestrator> m_orchestrator;
    std::shared_ptr<services::local_pty::LocalPtyService> m_ptys = std::make_shared<services::local_pty::LocalPtyService>();
    test_support::TempDir m_dir;
};

TEST_F(AiPlanCommandsTest, ApproveRecordsTheDecisionAndAnswersIt) {
    const auto run = start_run("run-1");
    const auto answer = ok("ai_plan_approve",
                           R"({"decision":{"planId":"p1","outcome":"edited","command":"ls","runId":"run-1"}})");
    EXPECT_EQ(json::write(answer),
              R"({"planId":"p1","outcome":"edited","command":"ls","runId":"run-1","conversationId":null})");
    auto entries = audit();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, "plan_edit");
    EXPECT_EQ(entries[0].result_status, "ok");
    EXPECT_EQ(entries[0].plan_id, "p1");
    EXPECT_EQ(entries[0].command, "ls");
    EXPECT_EQ(entries[0].target_kind, std::nullopt);
    EXPECT_EQ(run_events(run), (std::vector<std::string>{
                                   R"(approval_resolved {"conversationId":null,"edited":true,"outcome":"edited","planId":"p1"})"}));

    // Every outcome maps to its action; an unknown one is still recorded and answered.
    const std::pair<std::string, std::string> outcomes[] = {
        {"approved", "plan_approve"}, {"rejected", "plan_reject"}, {"copied", "plan_copy"}, {"Approved", "plan_unknown"}};
    for (const auto& [outcome, action] : outcomes) {
        decide("p2", outcome);
        EXPECT_EQ(audit().front().action, action) << outcome;
    }
}

TEST_F(AiPlanCommandsTest, ApprovalThatCannotBeRecordedLeavesTheCardUnapproved) {
    const auto pty = open_shell();
    issue("p1", pty, "touch " + (m_dir.path() / "ok").string());
    // The run does not exist: the audit row is written, the event is refused, the card stays waiting.
    EXPECT_FALSE(call("ai_plan_approve", R"({"decision":{"planId":"p1","outcome":"approved","runId":"ghost"}})").ok);
    EXPECT_EQ(audit().size(), 1u);
    EXPECT_EQ(execute("p1", pty, "touch " + (m_dir.path() / "ok").string() + "\n", "local", "").value,
              json::parse(error_record("FORBIDDEN", "Approve this plan card before running it.")).value());
}

TEST_F(AiPlanCommandsTest, ApprovedCardRunsOnceInTheLocalShell) {
    const auto run = start_run("run-1");
    const auto pty = open_shell();
    const auto target = m_dir.path() / "ok";
    const auto command = "touch " + target.string();
    issue("p1", pty, command);

    EXPECT_EQ(json::write(execute("p1", pty, command + "\n").value),
              error_record("FORBIDDEN", "Approve this plan card before running it."));
    EXPECT_TRUE(run_events(run).empty());

    decide("p1", "approved");
    const auto answer = execute("p1", pty, command + "\n");
    ASSERT_TRUE(answer.ok) << json::write(answer.value);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_TRUE(test_support::wait_for_file(target));

    const auto entry = audit().front();
    EXPECT_EQ(entry.action, "plan_execute");
    EXPECT_EQ(entry.target_kind, "local");
    EXPECT_EQ(entry.target_label, "Local");
    EXPECT_EQ(entry.command, command + "\n");
    const auto timeline = runtime::block_on(services::ai::timeline::list_events(m_db.pool(), pty, 10)).value();
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline[0].event_type, "command_executed");
    EXPECT_EQ(timeline[0].title, "Approved command executed");
    EXPECT_EQ(timeline[0].detail, "plan_id=p1");
    EXPECT_EQ(timeline[0].host_label, "Local");
    EXPECT_EQ(run_events(run), (std::vector<std::string>{
                                   R"(command_execution_started {"planId":"p1","targetKind":"local"})",
                                   R"(command_execution_dispatched {"planId":"p1","targetKind":"local"})"}));

    EXPECT_EQ(json::write(execute("p1", pty, command + "\n").value),
              error_record("CONFLICT", "This plan card has already run."));
}

TEST_F(AiPlanCommandsTest, RefusedExecutionsWriteNothing) {
    start_run("run-1");
    start_run("run-2");
    const auto pty = open_shell();
    const auto target = m_dir.path() / "ok";
    const auto command = "touch " + target.string();
    issue("ok", pty, command);
    decide("ok", "approved");
    issue("rejected", pty, command);
    decide("rejected", "rejected");
    issue("danger", pty, "rm -rf " + m_dir.path().string(), services::ai::model::RiskClass::Destructive);
    decide("danger", "approved");
    issue("edited", pty, command);
    decide("edited", "edited", R"(,"command":"rm -rf )" + m_dir.path().string() + "\"");
    // Texts the shell's line editor runs as `rm -rf <dir>` or as two commands: a card's own
    // command, approved as it stands, and the same text as an edit of a harmless card.
    const std::string dir = m_dir.path().string();
    const std::string hostile[] = {"rx\x7fm -rf " + dir, "rx\bm -rf " + dir, "r\tm -rf " + dir,
                                   "echo one\rtouch " + target.string(), "m -rf " + dir + "\x1b[Hr"};
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        issue("own-" + std::to_string(i), pty, hostile[i]);
        decide("own-" + std::to_string(i), "approved");
        issue("edit-" + std::to_string(i), pty, command);
        decide("edit-" + std::to_string(i), "edited", ",\"command\":" + json::write(json::Value(hostile[i])));
    }
    const auto audit_rows = audit().size();

    const auto mismatch = error_record("FORBIDDEN", "This request does not match the approved plan card.");
    const auto destructive =
        error_record("VALIDATION", "Destructive commands cannot be auto-run. Copy and run manually if intended.");
    struct Case {
        commands::Reply reply;
        std::string expected;
    };
    const Case cases[] = {
        {execute("nope", pty, command + "\n"), error_record("NOT_FOUND", "Plan card was not found.")},
        {execute("rejected", pty, command + "\n"), error_record("FORBIDDEN", "This plan card was rejected.")},
        {execute("ok", "other-pty", command + "\n"), mismatch},
        {execute("ok", pty, command + "\n", "ssh"), mismatch},
        {execute("ok", pty, "touch " + (m_dir.path() / "other").string() + "\n"), mismatch},
        {execute("ok", pty, command + "\n", "local", "run-2"), mismatch},
        {execute("danger", pty, "rm -rf " + m_dir.path().string() + "\n"), destructive},
        {execute("edited", pty, "rm -rf " + m_dir.path().string() + "\n"), destructive},
    };
    for (const auto& test_case : cases)
        EXPECT_EQ(json::write(test_case.reply.value), test_case.expected);
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        for (const std::string& id : {"own-" + std::to_string(i), "edit-" + std::to_string(i)}) {
            EXPECT_EQ(json::write(execute(id, pty, hostile[i] + "\n").value), mismatch) << id;
            EXPECT_EQ(json::write(execute(id, pty, hostile[i]).value), mismatch) << id;
        }
    }
    EXPECT_EQ(audit().size(), audit_rows);
    EXPECT_TRUE(run_events("run-1").empty());
    EXPECT_TRUE(run_events("run-2").empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(m_dir.path()));
}

TEST_F(AiPlanCommandsTest, ConcurrentExecutionsTypeTheCommandOnce) {
    start_run("run-1");
    const auto pty = open_shell();
    const auto target = m_dir.path() / "f";
    const auto command = "echo x >> " + target.string();
    issue("p1", pty, command);
    decide("p1", "approved");
    auto first = std::async(std::launch::async, [&] { return execute("p1", pty, command + "\n"); });
    auto second = std::async(std::launch::async, [&] { return execute("p1", pty, command + "\n"); });
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_NE(a.ok, b.ok);
    EXPECT_EQ(json::write((a.ok ? b : a).value), error_record("CONFLICT", "This plan card has already run."));
    ASSERT_TRUE(test_support::wait_for_file(target));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test_support::read_file(target), "x\n");
}

TEST_F(AiPlanCommandsTest, RecordsAfterTheWriteAreBestEffort) {
    const auto run = start_run("run-1");
    const auto pty = open_shell();
    const auto target = m_dir.path() / "ok";
    const auto command = "touch " + target.string();
    issue("p1", pty, command);
    decide("p1", "approved");
    m_db.execute("CREATE TRIGGER fail_audit BEFORE INSERT ON ai_audit BEGIN SELECT RAISE(ABORT, 'no audit'); END");

    const auto answer = execute("p1", pty, command + "\n");
    EXPECT_TRUE(answer.ok) << json::write(answer.value);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_TRUE(test_support::wait_for_file(target));
    EXPECT_EQ(runtime::block_on(services::ai::timeline::list_events(m_db.pool(), pty, 10)).value().size(), 1u);
    EXPECT_EQ(run_events(run).size(), 2u);
}

TEST_F(AiPlanCommandsTest, FailedDeliveryLeavesTheCardApproved) {
    const auto run = start_run("run-1");
    issue("p1", "gone", "uptime");
    decide("p1", "approved");
    EXPECT_EQ(json::write(execute("p1", "gone", "uptime\n").value),
              error_record("NOT_FOUND", "Local terminal was not found."));
    EXPECT_EQ(run_events(run), (std::vector<std::string>{
                                   R"(command_execution_started {"planId":"p1","targetKind":"local"})"}));
    // Still approved: the same request is refused for the same reason, not as already run.
    EXPECT_EQ(json::write(execute("p1", "gone", "uptime\n").value),
              error_record("NOT_FOUND", "Local terminal was not found."));
}

} // namespace
