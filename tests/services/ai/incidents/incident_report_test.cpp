// The incident report on a fresh migrated database, the timeline, conversations and audit trail
// written by their own stores: which events, excerpts and audit lines the document holds, in which
// order and form, and what it refuses.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/incidents/incident.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/store/store_conversations.h"
#include "services/ai/incidents/timeline.h"
#include "support/database.h"

namespace {

namespace incident = services::ai::incident;
namespace store = services::ai::store;
namespace timeline = services::ai::timeline;

// The checklist sits at the very end of a report, so the tests match it with ends_with, which also
// proves that nothing is written after it.
constexpr std::string_view incident_checklist = "## RCA checklist\n\n"
                                                "- [ ] Confirm first failure signal in timeline\n"
                                                "- [ ] Validate hypothesis with read-only probes\n"
                                                "- [ ] Document customer/user impact\n"
                                                "- [ ] Capture remediation and prevention items\n";

// How often `needle` occurs in `text`.
std::size_t incident_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // The search resumes behind the whole match, so overlapping matches count once. The needle
    // must not be empty: an empty one matches at the same position each time and the loop would
    // not end.
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Fixture whose store writes and reports all read their time from m_now. A test sets m_now to
// place a row in time and sets it again before asking for the report.
class IncidentReportTest : public ::testing::Test {
protected:
    // The lambda reads m_now at each call, so a later assignment to the member moves the clock
    // without installing it again.
    IncidentReportTest() { m_db.clock().use([this] { return Result<std::int64_t>(m_now); }); }

    Result<incident::IncidentReport> generate(std::string session_id, std::optional<std::string> title = std::nullopt,
                                              std::optional<std::string> conversation_id = std::nullopt) {
        return runtime::block_on(incident::generate_report(m_db.pool(), std::move(session_id), std::move(title),
                                                           std::move(conversation_id)));
    }
    // Generates a report that is expected to succeed. On failure it records the error and returns
    // an empty report, so the caller's checks still run instead of reading a missing value. The
    // message after << is evaluated only when the expectation fails.
    incident::IncidentReport report(std::string session_id, std::optional<std::string> title = std::nullopt,
                                    std::optional<std::string> conversation_id = std::nullopt) {
        auto made = generate(std::move(session_id), std::move(title), std::move(conversation_id));
        EXPECT_TRUE(made.has_value()) << made.error().message;
        return made.value_or(incident::IncidentReport{});
    }
    // Moves the clock to `at` and leaves it there for later calls. A failed ASSERT leaves only
    // this helper, not the calling test, which goes on with the failure recorded.
    void event_at(std::int64_t at, std::string session_id, std::string title) {
        m_now = at;
        ASSERT_TRUE(runtime::block_on(timeline::record_event(
            m_db.pool(), {.session_id = std::move(session_id), .event_type = "note", .title = std::move(title)})));
    }
    // Stamps the entry by moving the clock, as event_at does. Conversation, run, plan and status
    // are the same for each entry, so the entries differ only in time, action, label and command.
    void audit_at(std::int64_t at, std::string action, std::optional<std::string> label,
                  std::optional<std::string> command) {
        m_now = at;
        ASSERT_TRUE(runtime::block_on(store::record_audit(m_db.pool(), "c1", "r1", "p1", std::move(action), "ssh",
                                                          std::move(label), std::move(command), "completed")));
    }
    // Returns the new conversation's id, or an empty string after recording a failure.
    std::string conversation() {
        auto id = runtime::block_on(store::create_conversation(m_db.pool(), "Outage", "ask", std::nullopt, "s1"));
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }
    void message(const std::string& conversation_id, std::string role, std::string content) {
        ASSERT_TRUE(runtime::block_on(
            store::append_message(m_db.pool(), conversation_id, std::move(role), std::move(content), false)));
    }

    test_support::TestDatabase m_db;
    std::int64_t m_now = 1'700'000'000;
};

TEST_F(IncidentReportTest, HoldsTheSessionsNewestTwoHundredEventsOldestFirst) {
    // Events e1 to e250 are stamped 1600000001 to 1600000250. With 200 kept, the oldest 50 drop
    // out and the report has to open with e51.
    for (int i = 1; i <= 250; ++i)
        event_at(1'600'000'000 + i, "s1", "e" + std::to_string(i));
    // Newer than every event of s1, so without the session filter it would take one of the 200
    // places and show up in the text.
    event_at(1'600'001'000, "s2", "other session");
    // Set apart from the event times, so the check on generated_at proves that it is the time of
    // the report and not that of the last event.
    m_now = 1'700'000'000;

    // Both the session id and the title are padded, and both have to be trimmed: the id to find
    // the events, the title for the heading.
    const auto made = report("  s1 ", "  Database outage  ");
    EXPECT_EQ(made.title, "Database outage");
    EXPECT_EQ(made.event_count, 200u);
    EXPECT_EQ(made.generated_at, 1'700'000'000);
    EXPECT_TRUE(made.markdown.starts_with("# Database outage\n\nGenerated: 1700000000\n\n## Timeline\n\n"
                                          "### 1600000051 \u2014 e51\n- **Type:** note\n\n"));
    // The dash before and the newline after pin the whole title, so e50 can't be confused with a
    // longer title.
    EXPECT_EQ(made.markdown.find("\u2014 e50\n"), std::string::npos);
    // Only event headings have three hash signs after a newline. The "## Timeline" and "## RCA
    // checklist" headings don't match, so the count equals the number of events.
    EXPECT_EQ(incident_occurrences(made.markdown, "\n### "), 200u);
    // The newest event stands last and the checklist follows it directly, since there are no
    // excerpts and no audit entries here.
    EXPECT_NE(made.markdown.find("### 1600000250 \u2014 e250\n- **Type:** note\n\n## RCA checklist\n"),
              std::string::npos);
    EXPECT_EQ(made.markdown.find("other session"), std::string::npos);
    EXPECT_TRUE(made.markdown.ends_with(incident_checklist));
}

TEST_F(IncidentReportTest, QuotesTheFirstThreeAssistantAnswersCutAtWholeCharacters) {
    const auto id = conversation();
    message(id, "user", "what broke?");
    std::string long_answer;
    // 1300 characters make 2600 bytes. The cut at 1200 characters keeps 2400 bytes, while a cut at
    // 1200 bytes would leave only 600 characters and fail the comparison below.
    for (int i = 0; i < 1'300; ++i)
        long_answer += "\u00e9"; // two bytes each
    message(id, "assistant", long_answer);
    // Stands between two assistant answers to show that other roles are skipped and don't use up
    // one of the three places.
    message(id, "system", "system note");
    message(id, "assistant", "second answer");
    message(id, "assistant", "third answer");
    message(id, "assistant", "fourth answer");
    message(id, "assistant", "fifth answer");

    std::string cut;
    for (int i = 0; i < 1'200; ++i)
        cut += "\u00e9";
    const auto made = report("s1", std::nullopt, id);
    // The separator follows each excerpt, the last one included, and nothing marks the shortened
    // answer as cut.
    const std::string expected = "_No timeline events recorded._\n\n## AI analysis excerpts\n\n" + cut +
                                 "\n\n---\n\nsecond answer\n\n---\n\nthird answer\n\n---\n\n" +
                                 std::string(incident_checklist);
    EXPECT_TRUE(made.markdown.ends_with(expected)) << made.markdown.substr(made.markdown.size() - 400);
    for (const char* absent : {"what broke?", "system note", "fourth answer", "fifth answer"})
        EXPECT_EQ(made.markdown.find(absent), std::string::npos) << absent;

    // No assistant answer, an unknown conversation or a blank id: no excerpts section and no error.
    const auto quiet = conversation();
    message(quiet, "user", "hello");
    // report() itself expects success, so each round checks both that no error comes back and that
    // the section is left out.
    for (const std::string& conversation_id : {quiet, std::string("no-such-conversation"), std::string("   ")}) {
        SCOPED_TRACE(conversation_id);
        EXPECT_EQ(report("s1", std::nullopt, conversation_id).markdown.find("## AI analysis excerpts"),
                  std::string::npos);
    }
}

TEST_F(IncidentReportTest, ListsTheNewestTwentyPlanActionsOfTheLastFortyAuditEntries) {
    // Older than the newest 40, so never examined.
    audit_at(1'000, "plan_execute", "old-host", "old command");
    std::int64_t at = 2'000;
    for (int i = 1; i <= 40; ++i) {
        // Every fourth entry is no plan action, so the 40 newest entries hold 10 runbook entries
        // and 30 plan actions. That is more than the 20 that may be listed, so the second limit
        // takes effect too.
        if (i % 4 == 0)
            audit_at(++at, "runbook_create", "web", "never listed");
        else
            audit_at(++at, i % 2 ? "plan_approve" : "mcp_plan_execute", "host-" + std::to_string(i),
                     "cmd " + std::to_string(i));
    }

    const auto made = report("s1");
    std::string lines;
    int listed = 0;
    // Builds the expected lines newest first, skipping the runbook entries. The walk starts at
    // host-39 and reaches 20 lines at host-14, so host-13 and older are left out.
    for (int i = 40; i >= 1 && listed < 20; --i) {
        if (i % 4 == 0)
            continue;
        lines += std::string("- **") + (i % 2 ? "plan_approve" : "mcp_plan_execute") + "** host-" + std::to_string(i) +
                 " \u2014 `cmd " + std::to_string(i) + "`\n";
        ++listed;
    }
    // Only one newline parts the empty-timeline text from the audit heading, whereas the excerpts
    // heading has a blank line before it. The comparison is exact, so a change in spacing fails
    // here.
    EXPECT_TRUE(made.markdown.ends_with("_No timeline events recorded._\n## Approved actions (audit)\n\n" + lines +
                                        "\n" + std::string(incident_checklist)))
        << made.markdown;
    EXPECT_EQ(made.markdown.find("never listed"), std::string::npos);
    EXPECT_EQ(made.markdown.find("old command"), std::string::npos);
}

TEST_F(IncidentReportTest, AuditLinesShowAbsentFieldsEmptyAndCommandsAsStored) {
    // Without label and command the line keeps its frame: two spaces where the label would stand
    // and an empty pair of backticks.
    audit_at(10, "plan_approve", std::nullopt, std::nullopt);
    // One second newer than the entry above, so it is listed first. The whole assignment, name and
    // value, is replaced by the marker, and the rest of the command stays readable.
    audit_at(11, "plan_execute", "web-1", "curl -H token=abcdefgh1234 https://x");
    const auto made = report("s1");
    EXPECT_NE(made.markdown.find("## Approved actions (audit)\n\n"
                                 "- **plan_execute** web-1 \u2014 `curl -H [redacted:secret_assignment] https://x`\n"
                                 "- **plan_approve**  \u2014 ``\n\n## RCA checklist\n"),
              std::string::npos)
        << made.markdown;
    EXPECT_EQ(made.markdown.find("abcdefgh1234"), std::string::npos);
}

TEST_F(IncidentReportTest, RefusesABlankSessionAndUsesTheDefaultTitleForABlankOne) {
    for (const std::string blank : {"", " \t\n "}) {
        // The title is valid, so the refusal can come only from the blank session id.
        auto made = generate(blank, "Title");
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), AppError::validation("session_id is required."));
    }
    // A missing title and one of spaces only take the same path. The default title holds the
    // trimmed id, so " s1 " gives "session s1".
    for (const std::optional<std::string>& title : {std::optional<std::string>{}, std::optional<std::string>("   ")}) {
        const auto made = report(" s1 ", title);
        EXPECT_EQ(made.title, "Incident report \u2014 session s1");
        EXPECT_TRUE(made.markdown.starts_with("# Incident report \u2014 session s1\n\n")) << made.markdown;
    }
}

} // namespace
