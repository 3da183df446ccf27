// The session timeline on a fresh migrated database: what record_event stores (trimmed, redacted,
// refused), which events a listing takes and in what order, and the Markdown form.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/incidents/timeline.h"
#include "storage/database.h"
#include "support/database.h"
#include "json/json.h"

namespace {

namespace timeline = services::ai::timeline;

// Fixture for recording and listing against one database. Events are stamped from m_now, which
// record_at sets, so a test can record them out of time order.
class AiTimelineTest : public ::testing::Test {
protected:
    AiTimelineTest() { m_db.clock().use([this] { return Result<std::int64_t>(m_now); }); }

    // Hands back the raw result, so that a test can check refusals as well as stored events.
    Result<timeline::TimelineEvent> record(timeline::TimelineRecordInput input) {
        return runtime::block_on(timeline::record_event(m_db.pool(), std::move(input)));
    }
    // Records a bare event of session s1 stamped `at`, titled `title`.
    void record_at(std::int64_t at, std::string title, std::optional<std::string> run_id = std::nullopt) {
        m_now = at;
        ASSERT_TRUE(record({.session_id = "s1", .event_type = "note", .title = std::move(title), .run_id = run_id}));
    }
    // Reduces events to their titles, so that the expected selection and order can be written as a
    // short list.
    std::vector<std::string> titles(const std::vector<timeline::TimelineEvent>& events) {
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(event.title);
        return out;
    }
    // A failed listing is recorded as a failure and then answered as empty, so a check for an
    // empty list can't pass unnoticed on an error.
    std::vector<std::string> session_titles(std::string session_id, std::uint32_t limit) {
        auto listed = runtime::block_on(timeline::list_events(m_db.pool(), std::move(session_id), limit));
        EXPECT_TRUE(listed.has_value()) << listed.error().message;
        return titles(listed.value_or(std::vector<timeline::TimelineEvent>{}));
    }
    // Counts the rows of all sessions with plain SQL, without going through the listing and its
    // filters.
    std::int64_t rows() {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT COUNT(*) FROM ai_timeline_events").value();
        EXPECT_TRUE(select.step().value());
        return select.column_int64(0);
    }

    test_support::TestDatabase m_db;
    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiTimelineTest, RecordStoresTrimmedTextsAndAnswersTheRowAsListed) {
    // Every text is padded to show which ones are trimmed: session id, event type and title are,
    // while detail, command, host label and both ids keep their spaces.
    auto recorded = record({.session_id = " \t s1 \n",
                            .event_type = "  command_executed ",
                            .title = "  Restarted nginx  ",
                            .detail = " kept as given ",
                            .command = " systemctl restart nginx ",
                            .host_label = " web-1 ",
                            .conversation_id = " c1 ",
                            .run_id = " r1 "});
    ASSERT_TRUE(recorded) << recorded.error().message;
    // The id is generated, so only its length is checked: 36 characters, as in a UUID written with
    // hyphens.
    EXPECT_EQ(recorded->id.size(), 36u);
    // Pins the JSON form, with its camel-case keys and their order. The generated id is spliced in
    // because it differs on each run.
    EXPECT_EQ(json::write(json::encode(*recorded)),
              R"({"id":")" + recorded->id +
                  R"(","sessionId":"s1","conversationId":" c1 ","runId":" r1 ","eventType":"command_executed",)"
                  R"("title":"Restarted nginx","detail":" kept as given ","command":" systemctl restart nginx ",)"
                  R"("hostLabel":" web-1 ","redacted":false,"createdAt":1700000000})");
    auto listed = runtime::block_on(timeline::list_events(m_db.pool(), "  s1 ", 10));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // Compares whole events, so the answer to recording has to equal the stored row in every field
    // that the comparison covers.
    EXPECT_EQ(listed->front(), *recorded);
    // The ids are stored as given, so only the untrimmed run id finds the event.
    EXPECT_TRUE(runtime::block_on(timeline::list_events_for_run(m_db.pool(), "r1", 10))->empty());

    // A clock that fails stamps 0.
    m_db.clock().fail();
    // An empty event type is accepted and stored as it is, in contrast to a blank session id or
    // title, which is refused.
    auto unstamped = record({.session_id = "s1", .event_type = "", .title = "t"});
    ASSERT_TRUE(unstamped);
    EXPECT_EQ(unstamped->created_at, 0);
    EXPECT_EQ(unstamped->event_type, "");
}

TEST_F(AiTimelineTest, DetailAndCommandAreStoredRedactedAndOnlyTheySetTheFlag) {
    // One input with the texts expected in the table. The title also serves as the trace label and
    // as the key by which the SQL check below tells the rows apart.
    struct Case {
        std::string title;
        std::optional<std::string> detail, command;
        std::optional<std::string> stored_detail, stored_command;
        bool redacted;
    };
    // The third case has a password in its title: it is stored unchanged and leaves the flag
    // unset, since only detail and command are redacted.
    const Case cases[] = {
        {"detail", "password: hunter22", std::nullopt, "[redacted:ssh_password]", std::nullopt, true},
        {"command", "ok", "export TOKEN=abcdefgh12345", "ok", "export [redacted:secret_assignment]", true},
        {"title password: hunter22", "plain", "ls -la", "plain", "ls -la", false},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto recorded = record(
            {.session_id = "s1", .event_type = "note", .title = c.title, .detail = c.detail, .command = c.command});
        ASSERT_TRUE(recorded) << recorded.error().message;
        EXPECT_EQ(recorded->title, c.title);
        EXPECT_EQ(recorded->detail, c.stored_detail);
        EXPECT_EQ(recorded->command, c.stored_command);
        EXPECT_EQ(recorded->redacted, c.redacted);
    }
    // What the table holds matches the answers: no secret in clear outside the title.
    auto lease = m_db.pool()->acquire().value();
    // Counts rows that break a rule: a secret left in a column, or a flag that disagrees with the
    // two titles whose cases expect redaction. LIKE on a null column gives null, so the row
    // without detail and command isn't counted for that.
    auto select = lease
                      ->prepare("SELECT COUNT(*) FROM ai_timeline_events WHERE detail LIKE '%hunter22%' OR "
                                "command LIKE '%abcdefgh%' OR (redacted = 1) <> (title IN ('detail', 'command'))")
                      .value();
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.column_int64(0), 0);
}

TEST_F(AiTimelineTest, BlankSessionOrTitleIsRefusedAndWritesNothing) {
    // The first case leaves both blank and expects the session message, so the session is checked
    // before the title. The third pads with a no-break space, which shows that trimming goes
    // beyond ASCII blanks.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "", "session_id is required."},
        {" \t\n", "title", "session_id is required."},
        {"s1", "  \u00a0 ", "title is required."},
    };
    for (const auto& [session, title, message] : cases) {
        SCOPED_TRACE(session + "|" + title);
        auto refused = record({.session_id = session, .event_type = "note", .title = title, .detail = "d"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), AppError::validation(message));
    }
    // None of the refused inputs may leave a row behind, under any session.
    EXPECT_EQ(rows(), 0);
}

TEST_F(AiTimelineTest, ListingsTakeTheNewestEventsAndAnswerThemOldestFirst) {
    // Recorded out of time order; "b1" and "b2" share a second and keep the order they were recorded in.
    record_at(30, "c", "run-1");
    record_at(10, "a", "run-1");
    record_at(20, "b1", "run-2");
    record_at(20, "b2", "run-1");
    record_at(40, "d");
    // The newest event of all, but in another session: the listings of s1 must leave it out, while
    // the listing by run further down has to include it.
    m_now = 50;
    ASSERT_TRUE(record({.session_id = "s2", .event_type = "note", .title = "other", .run_id = "run-1"}));

    // A limit of 0 acts like 1. Limit 3 cuts between the two events that share second 20 and keeps
    // "b2", so of two equal stamps the one recorded later counts as newer.
    const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
        {0, {"d"}}, {1, {"d"}}, {3, {"b2", "c", "d"}}, {4, {"b1", "b2", "c", "d"}}, {1000, {"a", "b1", "b2", "c", "d"}},
    };
    for (const auto& [limit, expected] : cases) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(session_titles("s1", limit), expected);
    }
    // A blank session id is answered with an empty list here, not with the error that recording
    // gives. The next check shows that ids are case-sensitive.
    EXPECT_TRUE(session_titles(" \t ", 10).empty());
    EXPECT_TRUE(session_titles("S1", 10).empty());

    // A listing by run crosses sessions and trims the id it is given. Run-1 has events at 10, 20,
    // 30 and 50; the newest three are kept, so "a" drops out.
    auto run = runtime::block_on(timeline::list_events_for_run(m_db.pool(), " run-1 ", 3));
    ASSERT_TRUE(run);
    EXPECT_EQ(titles(*run), (std::vector<std::string>{"b2", "c", "other"}));
    EXPECT_TRUE(runtime::block_on(timeline::list_events_for_run(m_db.pool(), "  ", 3))->empty());
}

TEST_F(AiTimelineTest, AListingAnswersAtMostFiveHundred) {
    // Writes 501 rows in one statement instead of 501 calls. Row i is titled "t" plus i and
    // stamped i, so the expected ends of the listing follow directly from the limit.
    m_db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
                 "INSERT INTO ai_timeline_events (id, session_id, run_id, event_type, title, created_at) "
                 "SELECT 'e' || i, 's1', 'r1', 'note', 't' || i, i FROM n");
    // The largest 32-bit limit still gives 500 events. The oldest, "t1", is the one dropped, so
    // the list runs from "t2" to "t501".
    const auto listed = session_titles("s1", 4'294'967'295u);
    ASSERT_EQ(listed.size(), 500u);
    EXPECT_EQ(listed.front(), "t2");
    EXPECT_EQ(listed.back(), "t501");
    EXPECT_EQ(runtime::block_on(timeline::list_events_for_run(m_db.pool(), "r1", 501))->size(), 500u);
}

TEST(AiTimelineTextTest, TimestampsAreRawSecondsOrUnknown) {
    // Zero and everything below it count as no time, down to the smallest 64-bit value. The first
    // positive second is already printed as a number.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "unknown"}, {-1, "unknown"}, {INT64_MIN, "unknown"}, {1, "1"}, {1'700'000'000, "1700000000"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(timeline::format_timestamp(seconds), text) << seconds;
}

TEST(AiTimelineTextTest, MarkdownListsEachEventWithTheFieldsItHas) {
    // The formatter takes its clock as an argument, so these tests need neither the fixture nor a
    // database.
    const auto clock = runtime::Clock::fixed(1'700'000'100);
    // With no events the "## Timeline" heading is left out as well, and a single line stands in
    // its place.
    EXPECT_EQ(timeline::format_events_markdown({}, "Session s1", clock),
              "# Session s1\n\nGenerated: 1700000100\n\n_No timeline events recorded._\n");

    timeline::TimelineEvent bare{.event_type = "note", .title = "Bare", .created_at = 0};
    timeline::TimelineEvent full{.event_type = "command_executed",
                                 .title = "Ran *it*",
                                 .detail = "line one\nline two",
                                 .command = "ls `pwd`",
                                 .host_label = "web-1",
                                 .created_at = 1'700'000'000};
    // Events appear in the order given, without sorting. Asterisks, backticks and line breaks pass
    // through unescaped, so the backticks of the command end up inside the surrounding pair.
    EXPECT_EQ(timeline::format_events_markdown({bare, full}, "T", clock),
              "# T\n\nGenerated: 1700000100\n\n## Timeline\n\n"
              "### unknown \u2014 Bare\n- **Type:** note\n\n"
              "### 1700000000 \u2014 Ran *it*\n- **Type:** command_executed\n- **Host:** web-1\n"
              "- **Command:** `ls `pwd``\n\nline one\nline two\n\n");

    // A clock that returns an error doesn't make the formatting fail; the generated line says
    // "unknown" instead.
    const runtime::Clock broken([] { return Result<std::int64_t>(std::unexpected(AppError::setup("clock"))); });
    EXPECT_TRUE(timeline::format_events_markdown({}, "x", broken).starts_with("# x\n\nGenerated: unknown\n\n"));
}

} // namespace
