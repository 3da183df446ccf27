// ai_incident_replay_generate dispatched through the command table on a fresh migrated database
// with the assistant switched off; runs and timeline events are written by their own stores.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
#include "storage/database.h"

namespace {

using test_support::error_record;
namespace store = services::ai::store;
namespace timeline = services::ai::timeline;

// Each test seeds runs and timeline events through the stores, dispatches the command with
// replay() and compares the whole answer. The harness supplies the database and the command table;
// the constructor adds the rows and the app state that the command needs.
class IncidentReplayCommandTest : public test_support::CommandHarness {
protected:
    IncidentReplayCommandTest() {
        // The lambda reads m_now at each call, so a test could move time by assigning the member.
        // The member's initialiser runs before this constructor body, so the value is already set
        // when the clock is hooked up.
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        // start() files its runs under this conversation id, so the row is written before any run.
        m_db.execute("INSERT INTO ai_conversations (id, title, mode, created_at, updated_at) "
                     "VALUES ('conv-1', 'Chat', 'ask', 1, 1)");
        // The orchestrator gets the same pool as the stores, so the command and the test helpers
        // work on one database.
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    // ASSERT_TRUE returns from the helper alone: after a failed start the test body still runs on,
    // and its later expectations fail as well.
    void start(std::string id, std::string mode, std::optional<std::string> target_id) {
        // Runs started here are not finished by the fixture, which is why a replay reports the
        // status "running" and a null duration.
        ASSERT_TRUE(runtime::block_on(
            store::start_run(m_db.pool(), std::move(id), "conv-1", std::move(mode), "host", target_id, std::nullopt)));
    }
    // The events share the session "s1", but what ties them to a replay is the run id passed along
    // with them.
    void session_command(std::string run_id, std::string command) {
        ASSERT_TRUE(runtime::block_on(timeline::record_event(m_db.pool(), {.session_id = "s1",
                                                                           .event_type = "command_executed",
                                                                           .title = "Ran",
                                                                           .command = std::move(command),
                                                                           .run_id = std::move(run_id)})));
    }
    json::Record replay(const std::string& run_id) {
        return ok("ai_incident_replay_generate", json::write(json::Record{{"runId", run_id}}));
    }
    // The listing is capped at 200 entries, so the size is an exact count only while a test leaves
    // fewer than that.
    std::size_t audit_entries() { return runtime::block_on(store::list_audit(m_db.pool(), 200)).value().size(); }

    std::int64_t m_now = 1'700'000'000;
};

TEST_F(IncidentReplayCommandTest, ARunWithoutEvidenceNamesItsGaps) {
    // Leaving out the target identifier, the events and the commands triggers the four gaps
    // expected below.
    start("r-empty", "ask", std::nullopt);
    // The padded id must come back trimmed, and must still find the run.
    const auto answer = replay(" r-empty ");
    EXPECT_EQ(answer["runId"], "r-empty");
    EXPECT_EQ(answer["title"], "Incident replay \u2014 ask");
    EXPECT_EQ(answer["status"], "running");
    EXPECT_TRUE(answer["durationSeconds"].is_null());
    EXPECT_EQ(answer["targetKind"], "host");
    EXPECT_TRUE(answer["targetId"].is_null());
    EXPECT_EQ(answer["phases"], json::Record::array());
    EXPECT_EQ(answer["evidenceCount"], 0);
    // One gap per missing kind of evidence: durable events, linked session events, target
    // identifier, usable commands. Comparing the serialised array fixes their order as well as
    // their wording.
    EXPECT_EQ(json::write(answer["gaps"]),
              R"(["No durable lifecycle events were recorded for this run.",)"
              R"("No session events are linked to this run; command-level replay may be incomplete for older runs.",)"
              R"("The run has no durable target identifier.",)"
              R"("No safe, single-line historical commands are available for a generated runbook."])");
    EXPECT_TRUE(answer["summary"].get<std::string>().ends_with(
        "Replay contains 0 durable event(s) and 0 linked session event(s)."));
    EXPECT_EQ(answer["runbookDraft"]["commandCount"], 0);
    EXPECT_EQ(answer["generatedAt"], 1'700'000'000);
    // Iteration follows the order of the keys in the record, so this comparison fails when a field
    // moves, not just when one is added or lost.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "title", "summary", "status", "durationSeconds", "targetKind",
                                              "targetId", "phases", "evidenceCount", "gaps", "runbookDraft",
                                              "generatedAt"}));
}

TEST_F(IncidentReplayCommandTest, FleetDriftRunPayloadDetailAndReplayableCommands) {
    start("r-fleet", "fleet_drift", "web-1");
    // The number between the two strings in "tools" tests the formatting of lists: the detail
    // expected below reads "Tools: a, b", so entries that are not strings are left out.
    ASSERT_TRUE(runtime::block_on(store::append_run_event(
        m_db.pool(), "r-fleet", "fleet_drift_started",
        json::parse(R"({"status":"ok","count":3,"tools":["a",1,"b"],"error":"boom"})").value())));
    // Of the five commands one reaches the runbook draft. The second equals the first once
    // trimmed, the third spans two lines, the fourth is 2001 characters long and the fifth carries
    // a secret.
    session_command("r-fleet", "ls -la");
    session_command("r-fleet", " ls -la ");
    session_command("r-fleet", "uptime\nreboot");
    session_command("r-fleet", std::string(2001, 'a'));
    session_command("r-fleet", "curl -d token=abcdefgh1234 https://example.invalid");

    // The secret reached the timeline as a marker, which the detectors do not recognise.
    auto stored = runtime::block_on(timeline::list_events_for_run(m_db.pool(), "r-fleet", 10)).value();
    // An assertion, because back() on an empty vector would be undefined behaviour. The five
    // events share one clock value, yet the last one recorded is expected at the end.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_NE(stored.back().command->find("[redacted:secret_assignment]"), std::string::npos);

    const auto answer = replay("r-fleet");
    EXPECT_EQ(answer["title"], "Incident replay \u2014 fleet drift");
    EXPECT_EQ(answer["phases"][0]["detail"], "Status: ok \u00b7 Count: 3 \u00b7 Tools: a, b \u00b7 Error: boom");
    // The identifier can't be predicted, so its prefix is checked and the value itself is spliced
    // into the expected JSON.
    const std::string phase_id = answer["phases"][0]["id"];
    EXPECT_TRUE(phase_id.starts_with("run:")) << phase_id;
    EXPECT_EQ(json::write(answer["phases"][0]),
              R"({"id":")" + phase_id +
                  R"(","source":"durable_run","sequence":1,"eventType":"fleet_drift_started",)"
                  R"("title":"Fleet drift started","detail":"Status: ok · Count: 3 · Tools: a, b · )"
                  R"(Error: boom","severity":"info","createdAt":1700000000})");
    // Evidence is the one durable run event plus the five session events. The four that yield no
    // runbook command still count.
    EXPECT_EQ(answer["evidenceCount"], 6);
    const auto& draft = answer["runbookDraft"];
    EXPECT_EQ(draft["title"], "Fleet drift recovery");
    EXPECT_EQ(json::write(draft["tags"]), R"(["incident-replay","fleet_drift"])");
    EXPECT_EQ(draft["commandCount"], 1);
    EXPECT_EQ(draft["sourceRunId"], "r-fleet");
    // The closing fence directly after "ls -la" shows that the block holds this one command and
    // nothing else.
    EXPECT_NE(draft["body"].get<std::string>().find("```bash\nls -la\n```\n"), std::string::npos);
    EXPECT_EQ(draft["body"].get<std::string>().find("redacted"), std::string::npos);
}

TEST_F(IncidentReplayCommandTest, EachGenerationIsAuditedAndRefusalsAreNot) {
    start("r1", "ask", "h1");
    // Two identical requests must leave two audit entries: a repeated replay is recorded again,
    // not merged with the first.
    replay("r1");
    replay("r1");
    EXPECT_EQ(audit_entries(), 2u);
    // An unknown id and a blank id are told apart: "nope" answers NOT_FOUND, two spaces answer
    // VALIDATION.
    EXPECT_EQ(rejected("ai_incident_replay_generate", R"({"runId":"nope"})"),
              error_record("NOT_FOUND", "AI run was not found."));
    EXPECT_EQ(rejected("ai_incident_replay_generate", R"({"runId":"  "})"),
              error_record("VALIDATION", "Run identifier is required."));
    // A missing argument is refused while the arguments are decoded. That answer is a plain JSON
    // string instead of an error record, hence the escaped quote at the start.
    EXPECT_TRUE(rejected("ai_incident_replay_generate", "{}").starts_with(
        "\"invalid args `runId` for command `ai_incident_replay_generate`"));
    // Still the two entries from the successful replays, after three refusals.
    EXPECT_EQ(audit_entries(), 2u);
}

} // namespace
