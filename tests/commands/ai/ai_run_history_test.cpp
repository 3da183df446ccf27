// The run history, audit and incident report commands dispatched through the command table on a
// fresh migrated database with the assistant switched off; runs, events, audit entries and timeline
// events written by their own stores.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/store/store_conversations.h"
#include "services/ai/incidents/timeline.h"

namespace {

using test_support::error_record;
namespace store = services::ai::store;

// Tests fill the history with run_at() or the stores themselves, then read it back through the
// commands. The clock value decides "newest", so tests that check an order give their rows
// increasing times.
class RunHistoryCommandsTest : public test_support::CommandHarness {
protected:
    RunHistoryCommandsTest() {
        // The clock is set before the conversation is created, so from the first store write on,
        // time comes from m_now.
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_conversation_id =
            runtime::block_on(store::create_conversation(m_db.pool(), "Runs", "ask", std::nullopt, std::nullopt)).value();
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    // Starts and finishes a run at the same instant. The clock stays at that time afterwards, so
    // whatever a test writes next is stamped with the time of the latest run_at() call.
    void run_at(std::int64_t at, const std::string& id, const std::string& status) {
        m_now = at;
        ASSERT_TRUE(
            runtime::block_on(store::start_run(m_db.pool(), id, m_conversation_id, "ask", "ssh", "h1", std::nullopt)));
        ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), id, status, std::nullopt)));
    }
    // The field `key` of each answered record, in answer order.
    std::vector<std::string> field(const std::string& command, const std::string& args, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& record : ok(command, args))
            out.push_back(record[key].get<std::string>());
        return out;
    }

    std::int64_t m_now = 1'700'000'000;
    // The conversation every run belongs to, written by the conversation store.
    std::string m_conversation_id;
};

TEST_F(RunHistoryCommandsTest, RunsListFiltersAndBoundsNewestStartFirst) {
    // 210 runs exceed the largest page of 200. Start times climb from 1001 to 1210, which makes
    // r210 the newest, and every third run fails, giving 210 / 3 = 70 failures.
    for (int i = 1; i <= 210; ++i)
        run_at(1'000 + i, "r" + std::to_string(i), i % 3 == 0 ? "failed" : "completed");

    // The 70 failures fit below the cap of 200, so the size proves the filter and not the limit.
    // The padded status must be trimmed to match.
    const auto failed = field("ai_runs_list", R"({"status":"  failed  ","limit":500})", "status");
    EXPECT_EQ(failed.size(), 70u);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), "failed"), 70);

    // Limits outside the range are clamped: 0 becomes 1 and 500 becomes 200. A missing limit and
    // an explicit null both fall back to 20.
    const std::pair<std::string, std::size_t> limits[] = {
        {R"({"limit":0})", 1}, {R"({"limit":500})", 200}, {"{}", 20}, {R"({"limit":null,"status":null})", 20}};
    for (const auto& [args, count] : limits) {
        SCOPED_TRACE(args);
        const auto ids = field("ai_runs_list", args, "id");
        ASSERT_EQ(ids.size(), count);
        EXPECT_EQ(ids.front(), "r210");
        // A page of n runs goes from r210 down to r(211 - n): r191 for 20 runs, r11 for 200, and
        // r210 itself for one.
        EXPECT_EQ(ids.back(), "r" + std::to_string(211 - count));
    }
    // A negative limit is not clamped like 0; it already fails when the arguments are decoded.
    EXPECT_TRUE(
        rejected("ai_runs_list", R"({"limit":-1})").starts_with("\"invalid args `limit` for command `ai_runs_list`"));
}

TEST_F(RunHistoryCommandsTest, RunGetAnswersTheRunWithItsEventsInSequence) {
    run_at(1'700'000'000, "r1", "completed");
    // The second run moves the clock one second on, so the events appended to r1 below carry the
    // later time.
    run_at(1'700'000'001, "r2", "failed");
    // The keys go in as b, a and are expected back as a, b: payloads are stored with sorted keys.
    ASSERT_TRUE(
        runtime::block_on(store::append_run_event(m_db.pool(), "r1", "started", json::Value{{"b", 1}, {"a", 2}})));
    ASSERT_TRUE(runtime::block_on(store::append_run_event(m_db.pool(), "r1", "finished", json::Value::object())));

    const auto view = ok("ai_run_get", R"({"runId":"  r1  "})");
    // r2 is newer but failed, so the filter makes r1 the single listed run. Comparing the
    // serialised forms holds both commands to the same record layout.
    const auto listed = ok("ai_runs_list", R"({"limit":1,"status":"completed"})");
    EXPECT_EQ(json::write(view["run"]), json::write(listed[0]));
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"run", "events"}));
    ASSERT_EQ(view["events"].size(), 2u);
    // The event id is taken from the answer because it can't be predicted. The time ends in 1, the
    // clock value left by r2, and not in 0, when r1 itself started.
    EXPECT_EQ(json::write(view["events"][0]), R"({"id":)" + json::write(view["events"][0]["id"]) +
                                                  R"(,"runId":"r1","sequence":1,"eventType":"started",)"
                                                  R"("payload":{"a":2,"b":1},"createdAt":1700000001})");
    EXPECT_EQ(view["events"][1]["eventType"], "finished");

    // A run without events answers an empty array, not null or a missing key.
    EXPECT_EQ(json::write(ok("ai_run_get", R"({"runId":"r2"})")["events"]), "[]");
    // Blank ids are treated as unknown here, with NOT_FOUND and not VALIDATION. "R1" shows that
    // the lookup is case-sensitive, since r1 exists.
    for (const char* args : {R"({"runId":"  "})", R"({"runId":""})", R"({"runId":"R1"})"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(rejected("ai_run_get", args), error_record("NOT_FOUND", "AI run was not found."));
    }
    EXPECT_TRUE(rejected("ai_run_get", "{}").starts_with("\"invalid args `runId` for command `ai_run_get`"));
}

TEST_F(RunHistoryCommandsTest, AuditListAnswersTheNewestEntriesAsStored) {
    // 60 entries are more than the default page of 50 but fewer than the maximum, so the default
    // cuts the list (a60 down to a11) while a limit of 500 returns the full 60.
    for (int i = 1; i <= 60; ++i) {
        m_now = 1'000 + i;
        ASSERT_TRUE(runtime::block_on(store::record_audit(m_db.pool(), std::nullopt, std::nullopt, std::nullopt,
                                                          "a" + std::to_string(i), std::nullopt, std::nullopt,
                                                          std::nullopt, "ok")));
    }
    const auto all = field("ai_audit_list", "{}", "action");
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.front(), "a60");
    EXPECT_EQ(all.back(), "a11");
    // As with the runs, a limit of 0 is raised to 1 and yields the newest entry.
    EXPECT_EQ(field("ai_audit_list", R"({"limit":0})", "action"), std::vector<std::string>{"a60"});
    EXPECT_EQ(field("ai_audit_list", R"({"limit":500})", "action").size(), 60u);
}

TEST_F(RunHistoryCommandsTest, IncidentReportOfAnEmptySessionIsTheBareDocument) {
    // The blank title counts as absent, so the default is built from the trimmed session id.
    const auto report = ok("ai_incident_report_generate", R"({"sessionId":" s1 ","title":"   "})");
    // In these raw strings \n is a backslash and an n, which is how the serialised answer writes
    // the line breaks of the markdown. The checklist stays even when there is nothing to report.
    EXPECT_EQ(json::write(report),
              R"({"title":"Incident report — session s1","markdown":"# Incident report — session s1\n\n)"
              R"(Generated: 1700000000\n\n_No timeline events recorded._\n## RCA checklist\n\n)"
              R"(- [ ] Confirm first failure signal in timeline\n- [ ] Validate hypothesis with read-only probes\n)"
              R"(- [ ] Document customer/user impact\n- [ ] Capture remediation and prevention items\n",)"
              R"("generatedAt":1700000000,"eventCount":0})");

    // The session id is checked after trimming, so two spaces are refused although a title is
    // given.
    EXPECT_EQ(rejected("ai_incident_report_generate", R"({"sessionId":"  ","title":"x"})"),
              error_record("VALIDATION", "session_id is required."));
    EXPECT_TRUE(rejected("ai_incident_report_generate", "{}")
                    .starts_with("\"invalid args `sessionId` for command `ai_incident_report_generate`"));
}

TEST_F(RunHistoryCommandsTest, IncidentReportCountsTheNewestEventsAndHidesAuditSecrets) {
    // The events are one second apart, so their order is unambiguous. The report keeps the newest
    // 200 of 250, which are e51 to e250.
    for (int i = 1; i <= 250; ++i) {
        m_now = 1'600'000'000 + i;
        ASSERT_TRUE(runtime::block_on(services::ai::timeline::record_event(
            m_db.pool(), {.session_id = "s1", .event_type = "note", .title = "e" + std::to_string(i)})));
    }
    m_now = 1'600'000'300;
    // The entry belongs to conversation c1 while the request passes a null conversation, and the
    // report must still show it.
    ASSERT_TRUE(runtime::block_on(store::record_audit(m_db.pool(), "c1", std::nullopt, std::nullopt, "plan_execute",
                                                      "ssh", "web-1", "export token=abcdefgh1234", "completed")));
    const auto report = ok("ai_incident_report_generate", R"({"sessionId":"s1","conversationId":null})");
    EXPECT_EQ(report["eventCount"], 200);
    const std::string markdown = report["markdown"];
    // The pair pins the cut-off: e51 is the oldest event kept and e50 the newest one dropped. The
    // line break after the number ends the title, so a longer title can't match by accident.
    EXPECT_NE(markdown.find("\u2014 e51\n"), std::string::npos);
    EXPECT_EQ(markdown.find("\u2014 e50\n"), std::string::npos);
    // Just the assignment is replaced by the marker; the word before it stays readable in the
    // report.
    EXPECT_NE(markdown.find("- **plan_execute** web-1 \u2014 `export [redacted:secret_assignment]`\n"),
              std::string::npos)
        << markdown.substr(markdown.size() - 500);
}

} // namespace
