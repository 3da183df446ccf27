// Incident replay: its text rules as tables, and generation on a fresh migrated database whose runs
// and timeline events are written by their own stores.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/incidents/incident_replay.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
#include "storage/database.h"
#include "support/database.h"
#include "json/json.h"

namespace {

namespace replay = services::ai::incident_replay;
namespace store = services::ai::store;
namespace timeline = services::ai::timeline;

TEST(IncidentReplayTextTest, TitleCaseTitlesAndSeverities) {
    const std::pair<std::string_view, std::string_view> title_cases[] = {
        {"fleet_drift", "Fleet drift"}, {"runtimeLabel", "RuntimeLabel"}, {"a__b-c", "A  b c"},
        {"_x", " x"},                   {"", ""},                         {"\u00e9t\u00e9", "\u00e9t\u00e9"},
        {"Zed", "Zed"},
    };
    for (const auto& [text, expected] : title_cases)
        EXPECT_EQ(replay::title_case(text), expected) << text;

    // event type, title, severity
    const std::tuple<std::string_view, std::string_view, std::string_view> events[] = {
        {"run_started", "Run started", "info"},
        {"run_interrupted", "Run interrupted by restart", "critical"},
        {"runbook_prepared", "Runbook Plan Cards prepared", "info"},
        {"command_execution_dispatched", "Command sent to terminal", "action"},
        {"command_execution_started", "Command execution started", "action"},
        {"verified_change_prepared", "Verified change prepared", "action"},
        {"approval_requested", "Approval requested", "decision"},
        {"fleet_drift_failed", "Fleet drift failed", "critical"},
        {"agent_process_cancelled", "Local agent stopped", "info"},
        {"plan_proposed", "Plan proposed", "info"},
        {"fleet_drift_collect", "Fleet drift collect", "info"},
        {"tool_error", "Tool error", "critical"},
        {"approval_failed", "Approval failed", "critical"},
        {"command_approval", "Command approval", "decision"},
        {"Run_Interrupted", "Run Interrupted", "info"},
    };
    for (const auto& [type, title, severity] : events) {
        EXPECT_EQ(replay::event_title(type), title) << type;
        EXPECT_EQ(replay::event_severity(type), severity) << type;
    }
}

TEST(IncidentReplayTextTest, FormatDuration) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3725, "62m 5s"}, {-5, "-5s"}, {-3725, "-3725s"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(replay::format_duration(seconds), expected) << seconds;
}

TEST(IncidentReplayTextTest, SafeEventDetailPicksRedactsAndOrders) {
    const std::string long_error(350, 'e');
    const std::string long_multibyte_error = std::string(299, 'x') + "\u00e9\u00e9";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"status":"ok","count":3,"tools":["a",1,"b"],"error":"boom"})",
         "Status: ok \u00b7 Count: 3 \u00b7 Tools: a, b \u00b7 Error: boom"},
        // Keys are shown in the fixed order, not the payload's.
        {R"({"kind":"k","characters":7,"model":" m ","runtimeLabel":"rt","hostCount":-2,"outcome":"done"})",
         "Outcome: done \u00b7 Model: m \u00b7 RuntimeLabel: rt \u00b7 Kind: k \u00b7 HostCount: -2 \u00b7 "
         "Characters: 7"},
        {R"({"count":2.5})", std::nullopt},
        {R"({"count":"3","status":3,"tools":"a"})", std::nullopt},
        {R"({"count":9223372036854775807})", "Count: 9223372036854775807"},
        {R"({"count":9223372036854775808})", std::nullopt},
        {R"({"status":"   ","error":"  ","tools":[1,null]})", std::nullopt},
        {R"({"status":"password: hunter22"})", "Status: [redacted:ssh_password]"},
        {R"({"error":" token=abcdefgh1234 "})", "Error: [redacted:secret_assignment]"},
        {R"({"tools":["t1","t2","t3","t4","t5","t6","t7","t8","t9","t10","t11","t12","t13"]})",
         "Tools: t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12"},
        {R"({"error":")" + long_error + R"("})", "Error: " + long_error.substr(0, 300)},
        {R"({"error":")" + long_multibyte_error + R"("})", "Error: " + std::string(299, 'x') + "\u00e9"},
        {R"("plain")", std::nullopt},
        {R"([{"status":"ok"}])", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [payload, expected] : cases)
        EXPECT_EQ(replay::safe_event_detail(json::parse(payload).value()), expected) << payload;
}

timeline::TimelineEvent replay_event_with_command(std::optional<std::string> command) {
    return {.id = "e", .session_id = "s1", .event_type = "command_executed", .title = "t", .command = command};
}

TEST(IncidentReplayTextTest, ReplayableCommandsKeepSafeSingleLineFirstOccurrences) {
    const std::pair<std::vector<std::optional<std::string>>, std::vector<std::string>> cases[] = {
        {{"ls -la", " ls -la ", "uptime\nreboot", std::string(2001, 'a'), "echo [redacted:secret_assignment]",
          std::nullopt, "   "},
         {"ls -la"}},
        {{std::string(2000, 'a'), "LS -LA", "ls -la"}, {std::string(2000, 'a'), "LS -LA", "ls -la"}},
        // The detector test is kept for commands that reach the timeline unredacted.
        {{"export password=hunter22", "curl -H 'Authorization: Bearer abcdefghijklmnop1234'", "df -h"}, {"df -h"}},
        {{"a\r", "\tb\t"}, {"a", "b"}},
    };
    for (const auto& [commands, expected] : cases) {
        std::vector<timeline::TimelineEvent> events;
        for (const auto& command : commands)
            events.push_back(replay_event_with_command(command));
        EXPECT_EQ(replay::replayable_commands(events), expected);
    }

    std::vector<timeline::TimelineEvent> many;
    for (int i = 1; i <= 25; ++i)
        many.push_back(replay_event_with_command("echo " + std::to_string(i)));
    const auto kept = replay::replayable_commands(many);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.back(), "echo 20");
}

TEST(IncidentReplayTextTest, RunbookDraftBody) {
    store::AiRunRecord run;
    run.id = "run-7";
    run.mode = "fleet_drift";
    const auto draft = replay::build_runbook_draft(run, {"systemctl status nginx"});
    EXPECT_EQ(draft.title, "Fleet drift recovery");
    EXPECT_EQ(draft.tags, (std::vector<std::string>{"incident-replay", "fleet_drift"}));
    EXPECT_EQ(draft.command_count, 1u);
    EXPECT_EQ(draft.source_run_id, "run-7");
    const std::string purpose_and_preconditions =
        "# Purpose\n"
        "\n"
        "Replay reviewed operational actions from incident run `run-7`. Historical commands are evidence, not "
        "trusted automation.\n"
        "\n"
        "# Preconditions\n"
        "\n"
        "- Confirm the focused session and target environment.\n"
        "- Re-check current state before every step.\n"
        "- Stop when observed state differs from the incident evidence.\n"
        "\n"
        "# Steps\n"
        "\n";
    const std::string verification_and_rollback =
        "# Verification\n"
        "\n"
        "- Verify service health and the original failure signal after each approved step.\n"
        "- Record unexpected output in a new incident timeline.\n"
        "\n"
        "# Rollback\n"
        "\n"
        "- Stop the runbook on the first failed verification.\n"
        "- Use the service-specific rollback documented for the current environment; never infer rollback from "
        "this historical replay.\n";
    EXPECT_EQ(draft.body, purpose_and_preconditions +
                              "## Step 1\n"
                              "\n"
                              "Review current state, then approve this exact command for the focused session:\n"
                              "\n"
                              "```bash\n"
                              "systemctl status nginx\n"
                              "```\n"
                              "\n" +
                              verification_and_rollback);

    const auto empty = replay::build_runbook_draft(run, {});
    EXPECT_EQ(empty.command_count, 0u);
    EXPECT_EQ(empty.body, purpose_and_preconditions +
                              "No executable steps were recovered. Add one single-line command per fenced `bash` "
                              "block after reviewing the incident evidence.\n"
                              "\n" +
                              verification_and_rollback);

    std::vector<std::string> commands;
    for (int i = 1; i <= 20; ++i)
        commands.push_back("echo " + std::to_string(i));
    const auto twenty = replay::build_runbook_draft(run, commands);
    EXPECT_NE(twenty.body.find("## Step 20\n\nReview current state"), std::string::npos);
    EXPECT_NE(twenty.body.find("```bash\necho 20\n```\n\n# Verification"), std::string::npos);
}

class IncidentReplayGenerateTest : public ::testing::Test {
protected:
    IncidentReplayGenerateTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_db.execute("INSERT INTO ai_conversations (id, title, mode, created_at, updated_at) "
                     "VALUES ('conv-1', 'Chat', 'ask', 1, 1)");
    }
    void start(std::string id, std::string mode, std::optional<std::string> target_id = "h1") {
        ASSERT_TRUE(runtime::block_on(
            store::start_run(m_db.pool(), std::move(id), "conv-1", std::move(mode), "host", target_id, std::nullopt)));
    }
    void event(const std::string& run_id, std::string type, json::Value payload = json::Value::object()) {
        ASSERT_TRUE(runtime::block_on(store::append_run_event(m_db.pool(), run_id, std::move(type), std::move(payload))));
    }
    void session_event(const std::string& run_id, std::string type, std::string title,
                       std::optional<std::string> command = std::nullopt, std::optional<std::string> detail = std::nullopt,
                       std::optional<std::string> host_label = std::nullopt) {
        ASSERT_TRUE(runtime::block_on(timeline::record_event(m_db.pool(), {.session_id = "s1",
                                                                           .event_type = std::move(type),
                                                                           .title = std::move(title),
                                                                           .detail = std::move(detail),
                                                                           .command = std::move(command),
                                                                           .host_label = std::move(host_label),
                                                                           .run_id = run_id})));
    }
    Result<replay::IncidentReplay> generate(std::string id) {
        return runtime::block_on(replay::generate(m_db.pool(), std::move(id)));
    }
    std::vector<store::AuditEntry> audit() { return runtime::block_on(store::list_audit(m_db.pool(), 200)).value(); }

    test_support::TestDatabase m_db;
    std::int64_t m_now = 1'700'000'000;
};

TEST_F(IncidentReplayGenerateTest, MergesRunAndSessionEventsByTimeThenSequence) {
    start("r1", "ask");
    ASSERT_TRUE(runtime::block_on(store::update_run_runtime(m_db.pool(), "r1", "openai", "gpt-x")));
    event("r1", "run_started", {{"provider", "openai"}});
    m_now += 10;
    session_event("r1", "command_executed", "Ran uptime", " uptime ", "  ", " web-1 ");
    event("r1", "approval_requested", {{"count", 2}});
    m_now += 3715;
    session_event("r1", "note", "Bare");
    session_event("other", "command_executed", "Not linked", "reboot");
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "r1", "completed", std::nullopt)));
    m_now += 5;

    auto built = generate("  r1 ");
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->run_id, "r1");
    EXPECT_EQ(built->title, "Incident replay \u2014 ask");
    EXPECT_EQ(built->duration_seconds, 3725);
    EXPECT_EQ(built->summary, "ask run completed after 62m 5s using openai \u00b7 gpt-x. Replay contains 2 durable "
                              "event(s) and 2 linked session event(s).");
    // At equal times the run event comes first (lower sequence); timeline sequences count from 10000.
    std::vector<std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>, std::string, std::int64_t>>
        phases;
    for (const auto& phase : built->phases) {
        EXPECT_EQ(phase.id.starts_with("run:") ? "durable_run" : "session_timeline", phase.source);
        phases.emplace_back(phase.event_type, phase.sequence, phase.title, phase.detail, phase.severity,
                            phase.created_at);
    }
    const decltype(phases) expected = {
        {"run_started", 1, "Run started", "Provider: openai", "info", 1'700'000'000},
        {"approval_requested", 2, "Approval requested", "Count: 2", "decision", 1'700'000'010},
        {"command_executed", 10000, "Ran uptime", "web-1 \u00b7 uptime", "action", 1'700'000'010},
        {"note", 10001, "Bare", std::nullopt, "info", 1'700'003'725},
    };
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(built->evidence_count, 4u);
    EXPECT_TRUE(built->phases[2].id.starts_with("timeline:"));
    EXPECT_EQ(built->phases[0].id.substr(0, 4), "run:");
    EXPECT_TRUE(built->gaps.empty());
    EXPECT_EQ(built->runbook_draft.command_count, 1u);
    EXPECT_EQ(built->generated_at, 1'700'003'730);

    const auto entries = audit();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(json::write(json::encode(entries[0])),
              R"({"id":")" + entries[0].id +
                  R"(","conversationId":"conv-1","runId":"r1","planId":null,"action":"incident_replay_generate",)"
                  R"("targetKind":"host","targetLabel":"h1","command":null,"resultStatus":"completed",)"
                  R"("createdAt":1700003730})");
}

TEST_F(IncidentReplayGenerateTest, GapsFollowTheRunsEvidence) {
    start("bare", "ask", std::nullopt);
    start("running", "ask");
    event("running", "run_started");
    session_event("running", "note", "n", "df -h");
    start("failed-blank", "ask");
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "failed-blank", "failed", "   ")));
    start("failed-said", "ask");
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "failed-said", "failed", "provider down")));

    const std::string no_events = "No durable lifecycle events were recorded for this run.";
    const std::string no_session = "No session events are linked to this run; command-level replay may be "
                                   "incomplete for older runs.";
    const std::string no_target = "The run has no durable target identifier.";
    const std::string no_error = "The run failed without a durable error summary.";
    const std::string no_commands = "No safe, single-line historical commands are available for a generated runbook.";
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"bare", {no_events, no_session, no_target, no_commands}},
        {"running", {}},
        {"failed-blank", {no_events, no_session, no_error, no_commands}},
        {"failed-said", {no_events, no_session, no_commands}},
    };
    for (const auto& [id, gaps] : cases) {
        auto built = generate(id);
        ASSERT_TRUE(built) << id;
        EXPECT_EQ(built->gaps, gaps) << id;
    }
    auto running = generate("running");
    EXPECT_EQ(running->duration_seconds, std::nullopt);
    EXPECT_EQ(running->summary, "ask run running after still running using pending \u00b7 auto. Replay contains 1 "
                                "durable event(s) and 1 linked session event(s).");
}

TEST_F(IncidentReplayGenerateTest, KeepsTheOldestThreeHundredPhasesOfTheNewestSessionEvents) {
    start("r1", "ask");
    for (int i = 0; i < 250; ++i) {
        m_now = 1'700'000'000 + i;
        event("r1", "step");
    }
    for (int i = 0; i < 210; ++i) {
        m_now = 1'700'000'000 + i;
        session_event("r1", "note", "t" + std::to_string(i));
    }
    auto built = generate("r1");
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->evidence_count, 300u);
    ASSERT_EQ(built->phases.size(), 300u);
    EXPECT_TRUE(built->summary.ends_with("Replay contains 250 durable event(s) and 200 linked session event(s)."));
    // The ten oldest session events are not read; the newest 200 join in time order.
    EXPECT_EQ(built->phases[0].event_type, "step");
    EXPECT_EQ(built->phases[9].sequence, 10);
    EXPECT_EQ(built->phases[10].sequence, 11);
    EXPECT_EQ(built->phases[11].title, "t10");
    EXPECT_EQ(built->phases[11].sequence, 10000);
    EXPECT_EQ(built->phases[12].sequence, 12);
    EXPECT_EQ(built->phases.back().title, "t154");
    EXPECT_EQ(built->phases.back().created_at, 1'700'000'000 + 154);
}

TEST_F(IncidentReplayGenerateTest, RefusalsAndAFailingAuditLeaveNoEntry) {
    start("r1", "ask");
    auto blank = generate(" \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), AppError::validation("Run identifier is required."));
    auto unknown = generate("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), (AppError{"NOT_FOUND", "AI run was not found."}));

    m_db.execute("CREATE TRIGGER refuse_audit BEFORE INSERT ON ai_audit BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto refused = generate("r1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "DATABASE");
    EXPECT_TRUE(audit().empty());
}

} // namespace
