// The AI run journal's start-up repair.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/store.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

// Error and finish time are optional because a run that the repair left alone has NULL there,
// which must stay distinct from an empty text or a zero.
struct RunRow {
    std::string id;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::int64_t> finished_at;
};

// Ordering by id lets the test index the rows: the a_ to e_ prefixes put d_done at 3 and e_failed
// at 4.
std::vector<RunRow> runs(const test_support::TestDatabase& db) {
    auto lease = db.pool()->acquire().value();
    auto select = lease->prepare("SELECT id, status, error, finished_at FROM ai_runs ORDER BY id").value();
    std::vector<RunRow> out;
    while (select.step().value())
        out.push_back({select.column_text(0), select.column_text(1), select.column_optional_text(2),
                       select.column_optional_int64(3)});
    return out;
}

// Joins each event into one string such as "1 started {}", so a single comparison checks
// numbering, type, payload and order.
std::vector<std::string> events(const test_support::TestDatabase& db, std::string_view run_id) {
    auto lease = db.pool()->acquire().value();
    auto select =
        lease->prepare("SELECT sequence || ' ' || event_type || ' ' || payload FROM ai_run_events WHERE run_id = ? "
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
    // The first three runs are unfinished in different ways. Only a_running already has an event,
    // so its repair event must take sequence 2 while b_approval starts at 1.
    db.execute("INSERT INTO ai_runs (id, mode, status, started_at, updated_at) VALUES "
               "('a_running', 'ask', 'running', 30, 30), ('b_approval', 'ask', 'needs_approval', 10, 10), "
               "('c_queued', 'ask', 'queued', 20, 20), ('d_done', 'ask', 'completed', 5, 5), "
               "('e_failed', 'ask', 'failed', 6, 6);"
               "INSERT INTO ai_run_events (run_id, sequence, event_type, payload, created_at) VALUES "
               "('a_running', 1, 'started', '{}', 30);");

    auto count = runtime::block_on(services::ai::store::reconcile_interrupted_runs(db.pool()));
    ASSERT_TRUE(count.has_value()) << count.error().message;
    EXPECT_EQ(*count, 3);

    const std::string text = "Interrupted \u2014 the app was restarted while this run was in progress.";
    auto rows = runs(db);
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // Decided by id because status no longer tells them apart: after the repair e_failed and
        // the three repaired runs all read "failed".
        bool was_unfinished = row.id != "d_done" && row.id != "e_failed";
        if (!was_unfinished) {
            // Finished runs were inserted without a finish time, so one appearing here would mean
            // the repair had touched them.
            EXPECT_FALSE(row.finished_at.has_value());
            EXPECT_TRUE(events(db, row.id).empty());
            continue;
        }
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.error, text);
        // A missing time reads as 0 and fails, as would a copy of the small seeded times.
        EXPECT_GT(row.finished_at.value_or(0), 1'700'000'000);
    }
    // The loop skips the status of finished runs, so it is checked here.
    EXPECT_EQ(rows[3].status, "completed");
    EXPECT_EQ(rows[4].status, "failed");
    EXPECT_EQ(events(db, "a_running"),
              (std::vector<std::string>{"1 started {}", R"(2 run_interrupted {"reason":"app_restarted"})"}));
    EXPECT_EQ(events(db, "b_approval"), (std::vector<std::string>{R"(1 run_interrupted {"reason":"app_restarted"})"}));

    // Nothing left to repair the second time.
    EXPECT_EQ(runtime::block_on(services::ai::store::reconcile_interrupted_runs(db.pool())).value(), 0);
    // A repeated repair would have added a second event with sequence 2.
    EXPECT_EQ(events(db, "b_approval").size(), 1u);
}

TEST(AiRunJournalTest, AnEventForAnUnknownRunIsAConflict) {
    test_support::TestDatabase db;
    // No run is inserted first, so the append has nothing to attach to and must return an error.
    auto appended =
        runtime::block_on(services::ai::store::append_run_event(db.pool(), "missing", "run_interrupted", "{}"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), AppError::conflict("The selected related record is no longer available."));
}

} // namespace
