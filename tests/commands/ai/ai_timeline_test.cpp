// The session timeline commands dispatched through the command table on a fresh migrated database
// with the assistant switched off: what a record answers and refuses, and which events a listing
// answers for each limit.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "services/ai/orchestrator.h"
#include "storage/database.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// The settings row is written with enabled 0, and the orchestrator has no secret store. Recording
// and listing must therefore work with the assistant off and without access to keys.
class AiTimelineCommandsTest : public test_support::CommandHarness {
protected:
    AiTimelineCommandsTest() {
        // The function is asked at each reading of the clock, so a test moves time for later
        // records by assigning m_now.
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    // Wraps the object in the "input" argument and expects success; refusals go through rejected
    // with the same wrapping.
    json::Record record(const std::string& input) { return ok("ai_timeline_record", R"({"input":)" + input + "}"); }
    // The titles a listing answers, in list order.
    std::vector<std::string> listed(const std::string& args) {
        std::vector<std::string> titles;
        for (const auto& event : ok("ai_timeline_list", args))
            titles.push_back(event["title"].get<std::string>());
        return titles;
    }
    // Counts the events of all sessions directly in the table, so a row that the list command
    // would not show is still noticed.
    std::int64_t rows() {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT COUNT(*) FROM ai_timeline_events").value();
        // A COUNT query gives one row even for an empty table, so the first step must find one.
        EXPECT_TRUE(select.step().value());
        return select.column_int64(0);
    }

    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiTimelineCommandsTest, RecordAnswersTheStoredEvent) {
    // Session and title come back trimmed. The password in the detail is replaced by its marker,
    // and that replacement sets the redacted flag.
    const auto event =
        record(R"({"sessionId":"  s1  ","eventType":"note","title":"  Restarted  ","detail":"password: hunter22"})");
    const std::string id = event["id"];
    // The id is new on each run, so its length is checked and its value is spliced into the
    // expected text.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(json::write(event), R"({"id":")" + id +
                                      R"(","sessionId":"s1","conversationId":null,"runId":null,"eventType":"note",)"
                                      R"("title":"Restarted","detail":"[redacted:ssh_password]","command":null,)"
                                      R"("hostLabel":null,"redacted":true,"createdAt":1700000000})");
    // The listing must give the same text as the record call did, so both answer the stored form.
    EXPECT_EQ(json::write(ok("ai_timeline_list", R"({"sessionId":"s1"})")), "[" + json::write(event) + "]");

    // A secret in the title is not redacted and does not set the flag; unknown keys are ignored.
    const auto titled = record(R"({"sessionId":"s1","eventType":"note","title":"password: hunter22","extra":1})");
    EXPECT_EQ(titled["title"], "password: hunter22");
    EXPECT_EQ(titled["redacted"], false);
    EXPECT_TRUE(titled["detail"].is_null());
}

TEST_F(AiTimelineCommandsTest, RecordRefusesBlankSessionOrTitle) {
    // The first case is blank in both fields and is answered for the session, which fixes the
    // order of the two checks.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"sessionId":"   ","eventType":"note","title":"  "})",
         error_record("VALIDATION", "session_id is required.")},
        {R"({"sessionId":"s1","eventType":"note","title":" \t "})", error_record("VALIDATION", "title is required.")},
    };
    for (const auto& [input, answer] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(rejected("ai_timeline_record", R"({"input":)" + input + "}"), answer);
    }
    // A missing required key is the bridge's refusal.
    EXPECT_TRUE(rejected("ai_timeline_record", R"({"input":{"sessionId":"s1","eventType":"note"}})")
                    .starts_with("\"invalid args `input` for command `ai_timeline_record`"));
    // Neither the blank fields nor the missing key left a row behind.
    EXPECT_EQ(rows(), 0);
}

TEST_F(AiTimelineCommandsTest, ListAnswersTheNewestEventsOldestFirst) {
    // Each event is one second later than the one before, so "newest" has a single meaning: e150
    // is stamped 1,700,000,150.
    for (int i = 1; i <= 150; ++i) {
        m_now = 1'700'000'000 + i;
        record(R"({"sessionId":"s1","eventType":"note","title":"e)" + std::to_string(i) + R"("})");
    }
    std::vector<std::string> all;
    for (int i = 1; i <= 150; ++i)
        all.push_back("e" + std::to_string(i));

    // Without a limit, or with null, the newest 100 are answered: of 150 events the first 50 are
    // skipped, leaving e51 to e150. A limit of 0 counts as 1, and 1000 still gives all 150. A
    // blank session lists nothing, although a record with one is refused.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"({"sessionId":"s1"})", {all.begin() + 50, all.end()}},
        {R"({"sessionId":"s1","limit":null})", {all.begin() + 50, all.end()}},
        {R"({"sessionId":"s1","limit":0})", {"e150"}},
        {R"({"sessionId":" s1 ","limit":3})", {"e148", "e149", "e150"}},
        {R"({"sessionId":"s1","limit":1000})", all},
        {R"({"sessionId":"   "})", {}},
        {R"({"sessionId":""})", {}},
    };
    for (const auto& [args, titles] : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(listed(args), titles);
    }
}

TEST_F(AiTimelineCommandsTest, TheBridgeRefusesUnreadableListArguments) {
    EXPECT_EQ(rejected("ai_timeline_list", R"({"limit":3})"),
              bridge_text("invalid args `sessionId` for command `ai_timeline_list`: command ai_timeline_list "
                          "missing required key sessionId"));
    // The limit must be a number that fits 32 unsigned bits: 4294967296 is 2 to the power 32, one
    // more than the largest. The text "3" is not converted.
    for (const char* args : {R"({"sessionId":"s1","limit":-1})", R"({"sessionId":"s1","limit":4294967296})",
                             R"({"sessionId":"s1","limit":"3"})"}) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(
            rejected("ai_timeline_list", args).starts_with("\"invalid args `limit` for command `ai_timeline_list`"));
    }
}

} // namespace
