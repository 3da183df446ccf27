// The AI run journal: runs, their events, the JSON forms and the start-up repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "json/json.h"
#include "runtime/runtime.h"
#include "services/ai/store/store.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

namespace store = services::ai::store;

// The few columns of a run that the repair changes, read by plain SQL. The optionals keep a NULL
// apart from an empty text or a zero.
struct RunRow {
    std::string id;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::int64_t> finished_at;
};

// Reads the table directly, without the store functions under test. The order by id gives rows
// fixed positions, on which the repair test relies when it looks at rows 3 and 4.
std::vector<RunRow> runs(const test_support::TestDatabase& db) {
    auto lease = db.pool()->acquire().value();
    auto select = lease->prepare("SELECT id, status, error, finished_at FROM ai_runs ORDER BY id").value();
    std::vector<RunRow> out;
    while (select.step().value())
        out.push_back({select.column_text(0), select.column_text(1), select.column_optional_text(2),
                       select.column_optional_int64(3)});
    return out;
}

// Gives each event as "sequence type payload" in journal order. The payload is the stored text,
// untouched by any JSON reader, so spacing and key order can be checked.
std::vector<std::string> events(const test_support::TestDatabase& db, std::string_view run_id) {
    auto lease = db.pool()->acquire().value();
    auto select =
        lease
            ->prepare("SELECT sequence || ' ' || event_type || ' ' || payload FROM ai_run_events WHERE run_id = ? "
                      "ORDER BY sequence")
            .value();
    select.bind(1, run_id);
    std::vector<std::string> out;
    while (select.step().value())
        out.push_back(select.column_text(0));
    return out;
}

TEST(AiRunJournalTest, ReconcileFailsEveryUnfinishedRunOnce) {
    test_support::TestDatabase db;
    // One run for each unfinished status and two that are over. `a_running` already has event 1,
    // so its repair event must get number 2, while `b_approval` has none and must start at 1. The
    // finished runs have no `finished_at`, which lets the test see whether the repair touched
    // them.
    db.execute("INSERT INTO ai_runs (id, mode, status, started_at, updated_at) VALUES "
               "('a_running', 'ask', 'running', 30, 30), ('b_approval', 'ask', 'needs_approval', 10, 10), "
               "('c_queued', 'ask', 'queued', 20, 20), ('d_done', 'ask', 'completed', 5, 5), "
               "('e_failed', 'ask', 'failed', 6, 6);"
               "INSERT INTO ai_run_events (run_id, sequence, event_type, payload, created_at) VALUES "
               "('a_running', 1, 'started', '{}', 30);");

    auto count = runtime::block_on(services::ai::store::reconcile_interrupted_runs(db.pool()));
    ASSERT_TRUE(count.has_value()) << count.error().message;
    // Counts the runs repaired: running, needs_approval and queued.
    EXPECT_EQ(*count, 3);

    const std::string text = "Interrupted \u2014 the app was restarted while this run was in progress.";
    auto rows = runs(db);
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        bool was_unfinished = row.id != "d_done" && row.id != "e_failed";
        if (!was_unfinished) {
            // A run that was already over keeps its empty finish time and gets no event.
            EXPECT_FALSE(row.finished_at.has_value());
            EXPECT_TRUE(events(db, row.id).empty());
            continue;
        }
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.error, text);
        // A missing finish time reads as 0 here and fails the comparison, so this checks both that
        // it is set and that it is a plausible time.
        EXPECT_GT(row.finished_at.value_or(0), 1'700'000'000);
    }
    EXPECT_EQ(rows[3].status, "completed");
    EXPECT_EQ(rows[4].status, "failed");
    EXPECT_EQ(events(db, "a_running"),
              (std::vector<std::string>{"1 started {}", R"(2 run_interrupted {"reason":"app_restarted"})"}));
    EXPECT_EQ(events(db, "b_approval"), (std::vector<std::string>{R"(1 run_interrupted {"reason":"app_restarted"})"}));

    // Nothing left to repair the second time.
    EXPECT_EQ(runtime::block_on(services::ai::store::reconcile_interrupted_runs(db.pool())).value(), 0);
    // The second pass must not add another interruption event to a run that is already marked
    // failed.
    EXPECT_EQ(events(db, "b_approval").size(), 1u);
}

TEST(AiRunJournalTest, AnEventForAnUnknownRunIsAConflict) {
    test_support::TestDatabase db;
    // An event needs an existing run. The missing parent gives the same general conflict as a
    // message for a missing conversation.
    auto appended = runtime::block_on(
        services::ai::store::append_run_event(db.pool(), "missing", "run_interrupted", json::Value::object()));
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), AppError::conflict("The selected related record is no longer available."));
}

// A database with the conversation every run here belongs to.
class AiRunStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own database
    // holding this single conversation. `start` links its runs to 'conv', which therefore has to
    // exist first.
    AiRunStoreTest() {
        m_db.execute("INSERT INTO ai_conversations (id, title, mode, created_at, updated_at) "
                     "VALUES ('conv', 'Chat', 'ask', 1, 1)");
    }

    // Starts a run with fixed conversation, mode and target, leaving open what the tests vary. The
    // result is returned unchecked, because one test expects a refusal.
    Result<void> start(std::string id, std::optional<std::string> workspace = std::nullopt) {
        return runtime::block_on(
            store::start_run(m_db.pool(), std::move(id), "conv", "ask", "host", "h1", std::move(workspace)));
    }
    // Reads a run that is expected to exist. If it does not, the failure is recorded and an empty
    // record is returned, so the caller's comparison fails instead of reading an empty optional.
    store::AiRunRecord run(std::string id) {
        auto found = runtime::block_on(store::get_run(m_db.pool(), std::move(id)));
        EXPECT_TRUE(found.has_value()) << found.error().message;
        EXPECT_TRUE(found->has_value());
        return found->value_or(store::AiRunRecord{});
    }
    // Goes through the store's own listing, unlike `events`, which reads the table. Tests use this
    // one for typed fields and the other for the exact stored text.
    std::vector<store::AiRunEventRecord> run_events(std::string id) {
        return runtime::block_on(store::list_run_events(m_db.pool(), std::move(id))).value();
    }

    test_support::TestDatabase m_db;
};

TEST_F(AiRunStoreTest, StartRunInsertsARunningRunAndNoEvent) {
    m_db.clock().set(1000);
    // The blank workspace id must end up as no workspace at all. For a `Result<void>`, the check
    // asks whether the call succeeded.
    ASSERT_TRUE(start("r1", std::string("   ")));
    // The whole record is compared, so a change in any field fails the test. Provider and model
    // start as "pending" and "auto" because `start_run` is not given either of them.
    // `update_run_runtime` sets them later.
    EXPECT_EQ(run("r1"), (store::AiRunRecord{.id = "r1",
                                             .conversation_id = "conv",
                                             .mode = "ask",
                                             .provider = "pending",
                                             .model = "auto",
                                             .target_kind = "host",
                                             .target_id = "h1",
                                             .status = "running",
                                             .started_at = 1000,
                                             .updated_at = 1000,
                                             .finished_at = std::nullopt,
                                             .error = std::nullopt,
                                             .workspace_id = std::nullopt}));
    EXPECT_TRUE(run_events("r1").empty());
    // Unset values are written as null and not left out, so a reader of the JSON finds all
    // thirteen keys.
    EXPECT_EQ(json::write(json::encode(run("r1"))),
              R"({"id":"r1","conversationId":"conv","mode":"ask","provider":"pending","model":"auto",)"
              R"("targetKind":"host","targetId":"h1","status":"running","startedAt":1000,"updatedAt":1000,)"
              R"("finishedAt":null,"error":null,"workspaceId":null})");

    // The same id again is refused and the first run stays as it was.
    m_db.clock().set(2000);
    // The clock has moved to 2000, so a repeated start that replaced the row would show in
    // `started_at`.
    auto repeated = start("r1");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), AppError::conflict("A record with those details already exists."));
    EXPECT_EQ(run("r1").started_at, 1000);
}

TEST_F(AiRunStoreTest, StartAgentRunWritesTheRunAndItsStartedEvent) {
    m_db.clock().set(1000);
    ASSERT_TRUE(runtime::block_on(store::start_agent_run(m_db.pool(), "r1", "h1", "codex", "Codex CLI")));
    // Such a run belongs to no conversation, and its runtime id "codex" is used both as the
    // provider and as the target. The handoff id "h1" is not in this record; it is kept in the
    // payload of the event below.
    EXPECT_EQ(run("r1"), (store::AiRunRecord{.id = "r1",
                                             .conversation_id = std::nullopt,
                                             .mode = "agent_supervised",
                                             .provider = "codex",
                                             .model = "analysis-only",
                                             .target_kind = "local_agent",
                                             .target_id = "codex",
                                             .status = "running",
                                             .started_at = 1000,
                                             .updated_at = 1000,
                                             .finished_at = std::nullopt,
                                             .error = std::nullopt,
                                             .workspace_id = std::nullopt}));
    // The run and its first event come from one call, so the journal starts at sequence 1 without
    // a separate append. The payload keys are in alphabetical order.
    EXPECT_EQ(events(m_db, "r1"), (std::vector<std::string>{R"(1 agent_run_started {"handoffId":"h1",)"
                                                            R"("policy":"analysis-only","runtimeId":"codex",)"
                                                            R"("runtimeLabel":"Codex CLI"})"}));

    // An id an earlier run has is refused before anything is written.
    auto repeated = runtime::block_on(store::start_agent_run(m_db.pool(), "r1", "h2", "claude", "Claude Code"));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), AppError::conflict("A record with those details already exists."));
    // The refused call used other values throughout, so "claude" here or a second event below
    // would reveal a partial write.
    EXPECT_EQ(run("r1").provider, "codex");
    EXPECT_EQ(events(m_db, "r1").size(), 1u);
}

TEST_F(AiRunStoreTest, StartRunTrimsTheWorkspaceId) {
    // Trimming covers Unicode spaces as well: the ideographic space in front and the no-break
    // space at the end are removed from "ws-1". A space inside the id stays, and an id with
    // nothing left after trimming is stored as NULL.
    const struct {
        std::optional<std::string> given;
        std::optional<std::string> stored;
    } cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t\n", std::nullopt},
        {"\u3000ws-1\u00a0", "ws-1"}, {"ws 2", "ws 2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case needs a run id of its own, run0 to run4, because a repeated id is refused.
        const std::string id = "run" + std::to_string(index++);
        SCOPED_TRACE(id);
        ASSERT_TRUE(start(id, c.given));
        EXPECT_EQ(run(id).workspace_id, c.stored);
    }
}

TEST_F(AiRunStoreTest, UpdateRunRuntimeSetsProviderAndModelOnly) {
    m_db.clock().set(1000);
    ASSERT_TRUE(start("r1"));
    // The later time separates `updated_at`, which must move to 1500, from `started_at`, which
    // must stay at 1000.
    m_db.clock().set(1500);
    ASSERT_TRUE(runtime::block_on(store::update_run_runtime(m_db.pool(), "r1", "openai", "gpt-4o")));
    auto updated = run("r1");
    EXPECT_EQ(updated.provider, "openai");
    EXPECT_EQ(updated.model, "gpt-4o");
    EXPECT_EQ(updated.updated_at, 1500);
    EXPECT_EQ(updated.started_at, 1000);
    EXPECT_EQ(updated.status, "running");
    // Changing the runtime leaves no trace in the journal.
    EXPECT_TRUE(run_events("r1").empty());

    // An unknown run is no error and touches nothing.
    EXPECT_TRUE(runtime::block_on(store::update_run_runtime(m_db.pool(), "nope", "openai", "gpt-4o")));
    // Still one run, so the update of an unknown id did not insert a row.
    EXPECT_EQ(runs(m_db).size(), 1u);
}

TEST_F(AiRunStoreTest, ConcurrentAppendsToOneRunGetConsecutiveSequences) {
    ASSERT_TRUE(start("r1"));
    ASSERT_TRUE(start("r2"));
    static constexpr int appenders = 8;
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts. Each thread writes to its own element
    // and nothing resizes the vector, so no lock is needed.
    std::vector<Result<void>> results(appenders, Result<void>{});
    for (int i = 0; i < appenders; ++i) {
        // The index is captured by value because the loop goes on changing `i` while the threads
        // run. The other variables are captured by reference and stay valid, since the threads are
        // joined in this same scope.
        threads.emplace_back([&, i] {
            // Even indexes write to r1 and odd ones to r2, which makes four appends for each run,
            // with both runs written at the same time.
            results[i] = runtime::block_on(
                store::append_run_event(m_db.pool(), i % 2 == 0 ? "r1" : "r2", "step", json::Value{{"n", i}}));
        });
    }
    // Joining comes before the results are read. It ends the threads and makes their writes
    // visible to this one.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_TRUE(result.has_value()) << result.error().message;

    for (const std::string id : {"r1", "r2"}) {
        SCOPED_TRACE(id);
        std::vector<std::int64_t> sequences;
        for (const auto& event : run_events(id))
            sequences.push_back(event.sequence);
        // Numbers are counted per run, without gaps or repeats: eight appends give 1 to 4 twice,
        // not 1 to 8. Which thread got which number is left open.
        EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3, 4}));
    }
}

TEST_F(AiRunStoreTest, PayloadIsStoredCompactWithSortedKeysAndReadBackAsAValue) {
    ASSERT_TRUE(start("r1"));
    m_db.clock().set(1200);
    // The text has spaces, unsorted keys at the outer and the inner level, and an escaped letter,
    // so each part of the normalising can be seen in the stored form.
    auto payload = json::parse(R"({"b":1, "a":[1, 2], "c":{"z":null,"y":"\u00e9"}})").value();
    ASSERT_TRUE(runtime::block_on(store::append_run_event(m_db.pool(), "r1", "tool_call", payload)));
    ASSERT_TRUE(runtime::block_on(store::append_run_event(m_db.pool(), "r1", "note", json::Value("plain"))));

    // The inner object's keys are sorted too, while the array keeps its order. The escape has
    // become the letter itself, and a plain string is a valid payload, stored with its quotes.
    EXPECT_EQ(events(m_db, "r1"),
              (std::vector<std::string>{"1 tool_call {\"a\":[1,2],\"b\":1,\"c\":{\"y\":\"\u00e9\",\"z\":null}}",
                                        "2 note \"plain\""}));
    auto listed = run_events("r1");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(json::parse(listed[0].payload_json).value(), payload);
    // The payload appears as a nested object, not as a quoted text, although the record holds it
    // as text in `payload_json`. The id is given by the store, so the expected text takes it from
    // the record.
    EXPECT_EQ(json::write(json::encode(listed[0])),
              std::string(R"({"id":)") + std::to_string(listed[0].id) +
                  R"(,"runId":"r1","sequence":1,"eventType":"tool_call","payload":{"a":[1,2],"b":1,)"
                  R"("c":{"y":"é","z":null}},"createdAt":1200})");
    EXPECT_LT(listed[0].id, listed[1].id);
}

TEST_F(AiRunStoreTest, FinishRunOverwritesWhateverTheRunsState) {
    m_db.clock().set(1000);
    ASSERT_TRUE(start("r1"));
    // An unknown run is no error and changes nothing.
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "nope", "failed", "boom")));
    EXPECT_EQ(run("r1").status, "running");
    EXPECT_EQ(runs(m_db).size(), 1u);

    m_db.clock().set(2000);
    // The first finish sets the status, the error and both times, all from the clock at 2000.
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "r1", "failed", "provider down")));
    auto first = run("r1");
    EXPECT_EQ(first.status, "failed");
    EXPECT_EQ(first.error, "provider down");
    EXPECT_EQ(first.finished_at, 2000);
    EXPECT_EQ(first.updated_at, 2000);

    m_db.clock().set(3000);
    // Finishing again is allowed even though the run has already failed. Passing no error clears
    // the old one instead of keeping "provider down", and the finish time moves to 3000.
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "r1", "completed", std::nullopt)));
    auto second = run("r1");
    EXPECT_EQ(second.status, "completed");
    EXPECT_EQ(second.error, std::nullopt);
    EXPECT_EQ(second.finished_at, 3000);
    EXPECT_EQ(second.updated_at, 3000);
    EXPECT_EQ(second.started_at, 1000);

    // A status outside the table's list is refused.
    auto refused = runtime::block_on(store::finish_run(m_db.pool(), "r1", "done", std::nullopt));
    // Just the error code is checked here, not the wording of the message.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "CONFLICT");
}

TEST_F(AiRunStoreTest, AnUnknownRunReadsAsNothing) {
    auto found = runtime::block_on(store::get_run(m_db.pool(), "nope"));
    // There are two layers: the read itself succeeds, and the optional inside it is empty. An
    // unknown id is thus not an error for the caller.
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(run_events("nope").empty());
}

TEST_F(AiRunStoreTest, AFailingClockStampsZeroAndEveryWriteSucceeds) {
    // The clock fails before the first write, so all four kinds of write below have to get by
    // without a time.
    m_db.clock().fail();
    ASSERT_TRUE(start("r1"));
    ASSERT_TRUE(runtime::block_on(store::update_run_runtime(m_db.pool(), "r1", "openai", "gpt-4o")));
    ASSERT_TRUE(runtime::block_on(store::append_run_event(m_db.pool(), "r1", "step", json::Value::object())));
    ASSERT_TRUE(runtime::block_on(store::finish_run(m_db.pool(), "r1", "completed", std::nullopt)));

    auto finished = run("r1");
    EXPECT_EQ(finished.started_at, 0);
    EXPECT_EQ(finished.updated_at, 0);
    // A finish time of 0 is still a set value, different from the empty one of a run in progress.
    EXPECT_EQ(finished.finished_at, 0);
    auto listed = run_events("r1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].created_at, 0);
}

} // namespace
