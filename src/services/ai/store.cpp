// AI run journal statements.
#include "services/ai/store.h"

#include <vector>

#include "json/json.h"
#include "services/ai/store_clock.h"
#include "storage/database.h"
#include "storage/models/clock.h"
#include "storage/pool.h"

namespace services::ai::store {

// Writes the journal of AI runs through the storage pool: events are appended to a run, and a run
// is closed with its final status. Each of these two writes is one statement, run as a callback on
// a pooled connection with a time read beforehand. The repair of unfinished runs builds on both,
// first collecting the run ids and then awaiting an append and a finish for one run after another.
runtime::Task<Result<void>> append_run_event(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                             std::string event_type, std::string payload_json) {
    const std::int64_t now = now_or_zero();
    // Capturing by reference works because the coroutine frame holds the parameters and `now`, and
    // it stays alive while the pool's run is awaited.
    auto append = [&](storage::Connection& connection) -> Result<void> {
        // MAX without GROUP BY yields one row even when the run has no events, so the first event
        // gets 0 + 1 = 1, and a run whose highest sequence is 4 gets 5 next.
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_run_events (run_id, sequence, event_type, payload, created_at) "
            "SELECT ?, COALESCE(MAX(sequence), 0) + 1, ?, ?, ? FROM ai_run_events WHERE run_id = ?"));
        insert.bind(1, run_id).bind(2, event_type).bind(3, payload_json).bind(4, now).bind(5, run_id);
        return insert.run();
    };
    co_return co_await pool->run(std::move(append));
}

runtime::Task<Result<void>> finish_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                       std::string status, std::optional<std::string> error) {
    const std::int64_t now = now_or_zero();
    auto finish = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE ai_runs SET status = ?, error = ?, updated_at = ?, finished_at = ? WHERE id = ?"));
        // One `now` fills both updated_at and finished_at, so the two are equal on a finished run.
        update.bind(1, status).bind(2, error).bind(3, now).bind(4, now).bind(5, run_id);
        return update.run();
    };
    co_return co_await pool->run(std::move(finish));
}

runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool) {
    auto select_unfinished = [](storage::Connection& connection) -> Result<std::vector<std::string>> {
        auto select = TRY(connection.prepare("SELECT id FROM ai_runs WHERE status NOT IN ('completed', 'failed', "
                                             "'cancelled') ORDER BY started_at ASC"));
        // The ids are gathered in full before any row changes, so the updates below can't disturb
        // the select that finds them.
        std::vector<std::string> found;
        while (TRY(select.step()))
            found.push_back(select.column_text(0));
        return found;
    };
    auto ids = co_await pool->run(std::move(select_unfinished));
    if (!ids)
        co_return std::unexpected(ids.error());

    const std::string payload = json::write(json::Value{{"reason", "app_restarted"}});
    std::int64_t count = 0;
    for (const auto& id : *ids) {
        // The event goes in before the status changes: if this append fails, the run still counts
        // as unfinished and the next call selects it again.
        auto appended = co_await append_run_event(pool, id, "run_interrupted", payload);
        if (!appended)
            co_return std::unexpected(appended.error());
        auto finished = co_await finish_run(pool, id, "failed", std::string(interrupted_error_text));
        if (!finished)
            co_return std::unexpected(finished.error());
        ++count;
    }
    co_return count;
}

} // namespace services::ai::store
