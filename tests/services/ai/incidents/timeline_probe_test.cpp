// The timeline probe's text for the timeline and incident-report modes, the events a chat answer
// leaves in the focused session and the record of an executed plan card, on a fresh migrated
// database with hand-built contexts.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
#include "support/database.h"

namespace {

namespace store = services::ai::store;
namespace timeline = services::ai::timeline;
namespace model = services::ai::model;

// Builds a context in timeline mode around one session. The id may be absent or padded, which the
// tests use to reach the probe's edge cases; the title serves as host label when a pack has no
// host.
model::ContextPack pack_for_session(std::optional<std::string> session_id) {
    model::ContextPack pack;
    pack.mode = "timeline";
    pack.session = model::ActiveSession{.session_id = std::move(session_id), .kind = "ssh", .title = "web-1 shell"};
    return pack;
}

// Fixture whose database clock reads m_now. The audit helper advances it by itself, while events
// take whatever value it holds when they are recorded.
class AiTimelineProbeTest : public ::testing::Test {
protected:
    AiTimelineProbeTest() { m_db.clock().use([this] { return Result<std::int64_t>(m_now); }); }

    // The probe's one text; fails the test unless there is exactly one "session_timeline" result.
    std::string probe(model::ContextPack pack) {
        auto results = runtime::block_on(timeline::run_timeline_probes(m_db.pool(), std::move(pack)));
        EXPECT_TRUE(results.has_value()) << results.error().message;
        // ADD_FAILURE records the failure but doesn't leave the function, so the explicit return
        // is what keeps front() from being called on an empty list.
        if (!results || results->size() != 1) {
            ADD_FAILURE() << "expected one result";
            return {};
        }
        EXPECT_EQ(results->front().name, "session_timeline");
        return results->front().output;
    }
    void audit(std::string action, std::optional<std::string> command = std::nullopt) {
        // Advancing before the write gives each entry its own second, which makes newest-first
        // order unambiguous. The first entry of a test is stamped 1700000001.
        ++m_now;
        ASSERT_TRUE(runtime::block_on(store::record_audit(m_db.pool(), std::nullopt, std::nullopt, std::nullopt,
                                                          std::move(action), std::nullopt, std::nullopt,
                                                          std::move(command), "completed")));
    }
    std::vector<timeline::TimelineEvent> events(std::string session_id) {
        // Asks for at most 10 events, more than any session in these tests holds, so the size
        // checks see them all.
        return runtime::block_on(timeline::list_events(m_db.pool(), std::move(session_id), 10)).value();
    }

    test_support::TestDatabase m_db;
    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiTimelineProbeTest, WithoutAFocusedSessionOnlySaysSo) {
    // An audit entry and a recent command are there to be shown, so an answer with nothing but the
    // message proves that the probe stops before either section.
    audit("chat");
    const std::string missing = "No active session \u2014 timeline events require a focused terminal session.";
    // This pack has no session at all, while the second one has a session without an id. Both must
    // give the same text.
    model::ContextPack none;
    none.recent_commands = {"ls"};
    EXPECT_EQ(probe(none), missing);
    EXPECT_EQ(probe(pack_for_session(std::nullopt)), missing);
}

TEST_F(AiTimelineProbeTest, AnEmptyTimelineListsTwelveCommandsAndThePlanAndChatAudit) {
    // The padded id has to appear trimmed in the heading, as "(s1, 0 events)".
    auto pack = pack_for_session(" s1 ");
    for (int i = 1; i <= 20; ++i)
        pack.recent_commands.push_back("cmd" + std::to_string(i));
    // The five entries get the stamps 1700000001 to 1700000005 in this order. The plan_reject and
    // runbook_create entries must not appear, and the other three are listed newest first.
    audit("plan_reject", "rm -rf /tmp/x");
    audit("runbook_create");
    audit("mcp_plan_execute", "mcp call");
    audit("plan_approve");
    audit("ai_chat_send", "uptime");

    std::string expected = "Session timeline (s1, 0 events):\n\n"
                           "No timeline events recorded yet for this session.\n"
                           "Events are captured when you chat, approve plans, or run commands.\n"
                           "\nRecent commands (scrollback heuristic):\n";
    // Commands keep the pack's order and stop after the twelfth, so cmd13 to cmd20 are dropped.
    for (int i = 1; i <= 12; ++i)
        expected += "- cmd" + std::to_string(i) + "\n";
    // The plan_approve entry has no command, which leaves a space at the end of its line. That
    // space is part of the expected text.
    expected += "\nRecent AI audit (global, last actions):\n"
                "- [1700000005] ai_chat_send uptime\n"
                "- [1700000004] plan_approve \n"
                "- [1700000003] mcp_plan_execute mcp call\n";
    EXPECT_EQ(probe(pack), expected);
}

TEST_F(AiTimelineProbeTest, EventsShowTheirCommandAndTheFirst240CharactersOfTheirDetail) {
    std::string detail;
    // The detail has 239 two-byte characters followed by 61 of one byte. Character 240 is the
    // first "x", at byte 479, so a limit counted in bytes would cut far earlier.
    for (int i = 0; i < 300; ++i)
        detail += i < 239 ? "\u00e9" : "x";
    ASSERT_TRUE(runtime::block_on(timeline::record_event(
        m_db.pool(),
        {.session_id = "s1", .event_type = "command_executed", .title = "Ran", .detail = detail, .command = "df -h"})));
    // A stamp of 0 is shown as "unknown" and sorts before any real time, so this event is listed
    // first although it was recorded second.
    m_now = 0;
    ASSERT_TRUE(runtime::block_on(
        timeline::record_event(m_db.pool(), {.session_id = "s1", .event_type = "note", .title = "Bare"})));

    std::string shown;
    for (int i = 0; i < 239; ++i)
        shown += "\u00e9";
    shown += "x";
    // The command stands on the event's own line and the detail on an indented line below it. An
    // event with neither takes a single line.
    EXPECT_EQ(probe(pack_for_session("s1")), "Session timeline (s1, 2 events):\n\n"
                                             "- [unknown] Bare (note)\n"
                                             "- [1700000000] Ran (command_executed) \u00b7 cmd=df -h\n"
                                             "    " +
                                                 shown + "\n");
}

TEST_F(AiTimelineProbeTest, TheAuditShowsAtMostFifteenOfTheNewestThirty) {
    audit("chat old"); // the 31st newest: not read
    // These 30 entries fill the window that is read. Fifteen of them are shown, from "chat 30"
    // down to "chat 16", so "chat 15" is the first one left out.
    for (int i = 1; i <= 30; ++i)
        audit("chat " + std::to_string(i));
    const std::string text = probe(pack_for_session("s1"));
    EXPECT_EQ(text.find("chat old"), std::string::npos);
    EXPECT_NE(text.find("] chat 30 \n"), std::string::npos);
    EXPECT_NE(text.find("] chat 16 \n"), std::string::npos);
    EXPECT_EQ(text.find("] chat 15 \n"), std::string::npos);
}

// A plan with only its command set, the one field of a card that these tests see in the recorded
// events.
services::ai::plan::Plan timeline_card(std::string command) {
    services::ai::plan::Plan plan;
    plan.action.command = std::move(command);
    return plan;
}

TEST_F(AiTimelineProbeTest, AnAnswerRecordsItsChatAndProposedPlanEvents) {
    auto pack = pack_for_session("s1");
    // The mode goes into the title of the chat event, so a value other than the builder's
    // "timeline" shows that it is taken from the pack.
    pack.mode = "explain";
    pack.host = model::ContextHost{.label = "web-1"};
    runtime::block_on(timeline::record_answer_events(m_db.pool(), pack, "c1", "r1", "Why is disk full",
                                                     {timeline_card("ls"), timeline_card("df -h")}));
    auto recorded = events("s1");
    // Must stop the test on a mismatch, since the lines below index into the list. Both events
    // carry the same second, so their order is the order of recording: chat first, then the
    // proposal.
    ASSERT_EQ(recorded.size(), 2u);
    const auto& chat = recorded[0];
    EXPECT_EQ(chat.event_type, "ai_chat");
    EXPECT_EQ(chat.title, "AI explain \u2014 Why is disk full");
    EXPECT_EQ(chat.detail, "2 plan(s) proposed");
    EXPECT_EQ(chat.host_label, "web-1");
    EXPECT_EQ(chat.conversation_id, "c1");
    EXPECT_EQ(chat.run_id, "r1");
    EXPECT_EQ(chat.command, std::nullopt);
    const auto& proposed = recorded[1];
    EXPECT_EQ(proposed.event_type, "plan_proposed");
    EXPECT_EQ(proposed.title, "2 proposed plan(s)");
    // The cards' commands are joined with "; " in the order in which the cards were given.
    EXPECT_EQ(proposed.detail, "ls; df -h");
    EXPECT_EQ(proposed.host_label, "web-1");
    EXPECT_EQ(proposed.run_id, "r1");

    // No cards and no host: one event, labelled with the session's title.
    auto hostless = pack_for_session("s2");
    runtime::block_on(timeline::record_answer_events(m_db.pool(), hostless, "c2", "r2", "Hi", {}));
    // With no cards the chat event has no detail, rather than a text that says zero plans.
    auto single = events("s2");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].title, "AI timeline \u2014 Hi");
    EXPECT_EQ(single[0].detail, std::nullopt);
    EXPECT_EQ(single[0].host_label, "web-1 shell");

    // With cards but no host the proposal has no label.
    runtime::block_on(timeline::record_answer_events(m_db.pool(), hostless, "c3", "r3", "Hi", {timeline_card("ls")}));
    auto labelled = events("s2");
    // One event from the previous answer plus two from this one, so index 2 is the proposal.
    ASSERT_EQ(labelled.size(), 3u);
    EXPECT_EQ(labelled[2].host_label, std::nullopt);

    // Without a session, or with a blank id (refused, dropped), nothing is recorded and nothing fails.
    model::ContextPack sessionless;
    runtime::block_on(
        timeline::record_answer_events(m_db.pool(), sessionless, "c4", "r4", "Hi", {timeline_card("ls")}));
    runtime::block_on(timeline::record_answer_events(m_db.pool(), pack_for_session("  "), "c5", "r5", "Hi", {}));
    // Counts the table directly, so a row stored under an unexpected session id would be noticed
    // too. Two events of s1 and three of s2 make five.
    auto lease = m_db.pool()->acquire().value();
    auto count = lease->prepare("SELECT COUNT(*) FROM ai_timeline_events").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 5);
}

TEST_F(AiTimelineProbeTest, AnExecutedCommandIsRecordedRedactedBesideItsAuditEntry) {
    // The padded session id is stored trimmed, which is why the listing for "s1" finds the event.
    ASSERT_TRUE(runtime::block_on(
        timeline::record_executed_command(m_db.pool(), " s1 ", "p1", "export TOKEN=abcdefgh12345", "web-1", "r1")));
    auto recorded = events("s1");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].event_type, "command_executed");
    EXPECT_EQ(recorded[0].title, "Approved command executed");
    EXPECT_EQ(recorded[0].detail, "plan_id=p1");
    // The marker replaces the whole assignment, variable name included, and the redacted flag
    // records that this happened.
    EXPECT_EQ(recorded[0].command, "export [redacted:secret_assignment]");
    EXPECT_TRUE(recorded[0].redacted);
    EXPECT_EQ(recorded[0].host_label, "web-1");
    EXPECT_EQ(recorded[0].run_id, "r1");
    EXPECT_EQ(recorded[0].conversation_id, std::nullopt);
    // Here a blank session comes back as an error to the caller, unlike in record_answer_events,
    // where the refusal is dropped.
    EXPECT_EQ(runtime::block_on(
                  timeline::record_executed_command(m_db.pool(), "  ", "p1", "ls", std::nullopt, std::nullopt)),
              Result<void>(std::unexpected(AppError::validation("session_id is required."))));

    ASSERT_TRUE(runtime::block_on(
        store::record_audit(m_db.pool(), "c1", "r1", "p1", "plan_execute", "session", "web-1", "uptime", "completed")));
    auto audit = runtime::block_on(store::list_audit(m_db.pool(), 5)).value();
    // Exactly one entry, the one written just above: recording the executed command adds no audit
    // entry by itself, so the two writes are separate steps.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, "plan_execute");
    EXPECT_EQ(audit[0].result_status, "completed");
    EXPECT_EQ(audit[0].plan_id, "p1");
    EXPECT_EQ(audit[0].command, "uptime");
}

} // namespace
