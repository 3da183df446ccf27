// AI run journal statements.
#include "services/ai/store/store.h"

#include <algorithm>
#include <utility>

#include "json/json.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace services::ai::store {

namespace {

// The column numbers follow the SELECT lists of get_run and list_runs_scoped, which name the same
// thirteen columns in the same order. A column added or moved in one of them has to move in the
// other and here too: status is read at 7 and workspace_id at 12.
AiRunRecord run_from_row(const storage::Statement& row) {
    return AiRunRecord{
        .id = row.column_text(0),
        .conversation_id = row.column_optional_text(1),
        .mode = row.column_text(2),
        .provider = row.column_text(3),
        .model = row.column_text(4),
        .target_kind = row.column_optional_text(5),
        .target_id = row.column_optional_text(6),
        .status = row.column_text(7),
        .started_at = row.column_int64(8),
        .updated_at = row.column_int64(9),
        .finished_at = row.column_optional_int64(10),
        .error = row.column_optional_text(11),
        .workspace_id = row.column_optional_text(12),
    };
}

// Columns are numbered as in list_run_events. Payload text that does not parse gives "{}" instead
// of an error, so one damaged row does not fail the whole listing. Stored text {"b":1, "a":2}
// comes back as {"a":2,"b":1}.
AiRunEventRecord event_from_row(const storage::Statement& row) {
    auto payload = json::parse(row.column_text(4));
    // Held as its canonical text: compact, keys sorted.
    return AiRunEventRecord{
        .id = row.column_int64(0),
        .run_id = row.column_text(1),
        .sequence = row.column_int64(2),
        .event_type = row.column_text(3),
        .payload_json = payload ? json::write(*payload) : "{}",
        .created_at = row.column_int64(5),
    };
}

// What a new ai_runs row holds besides its status ("running") and its two times.
struct RunInsert {
    std::string id;
    std::optional<std::string> conversation_id;
    std::string mode;
    std::string provider;
    std::string model;
    std::optional<std::string> target_kind;
    std::optional<std::string> target_id;
    std::optional<std::string> workspace_id;
};

// The table's one INSERT, both times `now`.
runtime::Task<Result<void>> insert_run_row(std::shared_ptr<storage::Pool> pool, RunInsert run) {
    // Read once, so started_at and updated_at of a new row are equal.
    const std::int64_t now = pool->clock().now_or_zero();
    // The lambda holds references to `run` and `now`. Both live in this coroutine's frame, which
    // stays alive until the awaited pool call below has ended.
    auto insert_run = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_runs (id, conversation_id, mode, provider, model, target_kind, target_id, workspace_id, "
            "status, started_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'running', ?, ?)"));
        // Parameters count from 1 and the status is a literal without a placeholder, so the eight
        // values of `run` take 1 to 8 and the two times 9 and 10. finished_at and error are not in
        // the column list and keep their column defaults.
        insert.bind(1, run.id).bind(2, run.conversation_id).bind(3, run.mode).bind(4, run.provider);
        insert.bind(5, run.model).bind(6, run.target_kind).bind(7, run.target_id).bind(8, run.workspace_id);
        insert.bind(9, now).bind(10, now);
        return insert.run();
    };
    co_return co_await pool->run(std::move(insert_run));
}

} // namespace

runtime::Task<Result<void>> start_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                      std::string conversation_id, std::string mode,
                                      std::optional<std::string> target_kind, std::optional<std::string> target_id,
                                      std::optional<std::string> workspace_id) {
    // The provider and model are placeholders until update_run_runtime records the real choice. Of
    // the ids only the workspace id is normalised; the conversation id is stored as given and is
    // never absent here.
    RunInsert run{.id = std::move(run_id),
                  .conversation_id = std::move(conversation_id),
                  .mode = std::move(mode),
                  .provider = "pending",
                  .model = "auto",
                  .target_kind = std::move(target_kind),
                  .target_id = std::move(target_id),
                  .workspace_id = storage::models::optional(std::move(workspace_id))};
    auto inserted = co_await insert_run_row(std::move(pool), std::move(run));
    co_return inserted;
}

runtime::Task<Result<void>> start_standalone_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                                 std::string mode, std::string provider, std::string model,
                                                 std::optional<std::string> target_kind,
                                                 std::optional<std::string> target_id) {
    RunInsert run{.id = std::move(run_id),
                  .conversation_id = std::nullopt,
                  .mode = std::move(mode),
                  .provider = std::move(provider),
                  .model = std::move(model),
                  .target_kind = std::move(target_kind),
                  .target_id = std::move(target_id),
                  .workspace_id = std::nullopt};
    auto inserted = co_await insert_run_row(std::move(pool), std::move(run));
    co_return inserted;
}

runtime::Task<Result<void>> start_fleet_drift_run(std::shared_ptr<storage::Pool> pool, std::string drift_id,
                                                  std::string kind, std::string reference_host_id,
                                                  std::uint64_t host_count) {
    // The pool, drift id, kind and reference host are passed as copies because the event below
    // needs them again. The row has to come first, since an event for an unknown run is refused.
    auto started = co_await start_standalone_run(pool, drift_id, "fleet_drift", "fleet_probe", kind, "host_fleet",
                                                 reference_host_id);
    if (!started)
        co_return started;
    json::Value payload = json::Value::object();
    payload["kind"] = kind;
    payload["referenceHostId"] = reference_host_id;
    payload["hostCount"] = host_count;
    payload["policy"] = "approved-read-only";
    // This is a second, separate pool call. If it fails, the row inserted above stays "running"
    // until finish_run or reconcile_interrupted_runs changes it.
    co_return co_await append_run_event(std::move(pool), std::move(drift_id), "fleet_drift_started",
                                        std::move(payload));
}

runtime::Task<Result<void>> start_agent_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                            std::string handoff_id, std::string runtime_id,
                                            std::string runtime_label) {
    // runtime_id goes in twice, as provider and as target id, and is needed once more for the
    // payload, so nothing but the unused temporaries may be moved before this call returns.
    auto started = co_await start_standalone_run(pool, run_id, "agent_supervised", runtime_id, "analysis-only",
                                                 "local_agent", runtime_id);
    if (!started)
        co_return started;
    // The label is kept in the event alone, as the run row has no column for it. The row and the
    // event are separate writes, as in start_fleet_drift_run.
    json::Value payload = json::Value::object();
    payload["handoffId"] = std::move(handoff_id);
    payload["policy"] = "analysis-only";
    payload["runtimeId"] = std::move(runtime_id);
    payload["runtimeLabel"] = std::move(runtime_label);
    co_return co_await append_run_event(std::move(pool), std::move(run_id), "agent_run_started", std::move(payload));
}

// Status and started_at stay as they are, and the run's state is not checked, so a finished run
// can be changed as well.
runtime::Task<Result<void>> update_run_runtime(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                               std::string provider, std::string model) {
    const std::int64_t now = pool->clock().now_or_zero();
    auto update_runtime = [&](storage::Connection& connection) -> Result<void> {
        auto update =
            TRY(connection.prepare("UPDATE ai_runs SET provider = ?, model = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, provider).bind(2, model).bind(3, now).bind(4, run_id);
        return update.run();
    };
    co_return co_await pool->run(std::move(update_runtime));
}

runtime::Task<Result<void>> append_run_event(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                             std::string event_type, json::Value payload) {
    const std::int64_t now = pool->clock().now_or_zero();
    // A discarded value is the one value that has no JSON text.
    const std::string payload_text = payload.is_discarded() ? "{}" : json::write(payload);
    auto append = [&](storage::Connection& connection) -> Result<void> {
        // MAX without GROUP BY yields exactly one row even when the run has no events, so this
        // SELECT inserts one row each time: the first event gets COALESCE(NULL, 0) + 1 = 1, and
        // after 1, 2, 3 comes 4. With a gap, as in 1, 3, the next is still 4, where a row count
        // would have given 3 again.
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_run_events (run_id, sequence, event_type, payload, created_at) "
            "SELECT ?, COALESCE(MAX(sequence), 0) + 1, ?, ?, ? FROM ai_run_events WHERE run_id = ?"));
        // run_id is bound twice: parameter 1 is the value stored in the new row, parameter 5
        // limits MAX to the events of that run.
        insert.bind(1, run_id).bind(2, event_type).bind(3, payload_text).bind(4, now).bind(5, run_id);
        return insert.run();
    };
    co_return co_await pool->run(std::move(append));
}

runtime::Task<Result<void>> finish_run(std::shared_ptr<storage::Pool> pool, std::string run_id, std::string status,
                                       std::optional<std::string> error) {
    const std::int64_t now = pool->clock().now_or_zero();
    auto finish = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare(
            "UPDATE ai_runs SET status = ?, error = ?, updated_at = ?, finished_at = ? WHERE id = ?"));
        // An absent error is written too, so finishing a run without one clears an earlier text. A
        // second call replaces the status, the error and both times of the first.
        update.bind(1, status).bind(2, error).bind(3, now).bind(4, now).bind(5, run_id);
        return update.run();
    };
    co_return co_await pool->run(std::move(finish));
}

runtime::Task<Result<std::optional<AiRunRecord>>> get_run(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    auto select_run = [&](storage::Connection& connection) -> Result<std::optional<AiRunRecord>> {
        auto select = TRY(connection.prepare(
            "SELECT id, conversation_id, mode, provider, model, target_kind, target_id, status, started_at, "
            "updated_at, finished_at, error, workspace_id FROM ai_runs WHERE id = ?"));
        select.bind(1, run_id);
        // No row is a successful answer without a value; a failed step leaves through TRY as an
        // error. The id is compared as given, and trimming is left to get_run_view.
        if (!TRY(select.step()))
            return std::nullopt;
        return run_from_row(select);
    };
    co_return co_await pool->run(std::move(select_run));
}

runtime::Task<Result<std::vector<AiRunRecord>>> list_runs_scoped(std::shared_ptr<storage::Pool> pool,
                                                                 std::optional<std::string> status,
                                                                 std::optional<std::string> workspace_id,
                                                                 std::uint32_t limit) {
    // Blank values become absent before anything else, because the same two optionals decide both
    // the SQL text and the parameters bound to it.
    status = storage::models::optional(std::move(status));
    workspace_id = storage::models::optional(std::move(workspace_id));
    std::string filter;
    if (status)
        filter = "WHERE status = ?";
    // The filter is put together from fixed fragments and the values are bound, never pasted in. A
    // status and a workspace id together give "WHERE status = ? AND workspace_id = ?"; a workspace
    // id alone starts the clause itself.
    if (workspace_id)
        filter += filter.empty() ? "WHERE workspace_id = ?" : " AND workspace_id = ?";
    // rowid settles the order of runs with an equal started_at, so the LIMIT cuts at a defined
    // place. The column list must match run_from_row.
    const std::string sql = "SELECT id, conversation_id, mode, provider, model, target_kind, target_id, status, "
                            "started_at, updated_at, finished_at, error, workspace_id FROM ai_runs " +
                            filter + " ORDER BY started_at DESC, rowid DESC LIMIT ?";
    // A limit of 0 becomes 1, 50 stays 50 and 1000 becomes 200.
    const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, run_list_max);
    auto select_runs = [&](storage::Connection& connection) -> Result<std::vector<AiRunRecord>> {
        auto select = TRY(connection.prepare(sql));
        // The index moves on only for filters that are present, in the order of their
        // placeholders. With both, the limit is parameter 3; with a workspace id alone, that is 1
        // and the limit 2; with neither, the limit is 1.
        int index = 1;
        if (status)
            select.bind(index++, *status);
        if (workspace_id)
            select.bind(index++, *workspace_id);
        select.bind(index, bounded);
        std::vector<AiRunRecord> runs;
        while (TRY(select.step()))
            runs.push_back(run_from_row(select));
        return runs;
    };
    co_return co_await pool->run(std::move(select_runs));
}

runtime::Task<Result<std::vector<AiRunEventRecord>>> list_run_events(std::shared_ptr<storage::Pool> pool,
                                                                     std::string run_id) {
    // An unknown run and a run without events both give an empty list. A caller that must tell
    // them apart looks up the run first, as get_run_view does.
    auto select_events = [&](storage::Connection& connection) -> Result<std::vector<AiRunEventRecord>> {
        auto select = TRY(connection.prepare("SELECT id, run_id, sequence, event_type, payload, created_at "
                                             "FROM ai_run_events WHERE run_id = ? ORDER BY sequence ASC"));
        select.bind(1, run_id);
        std::vector<AiRunEventRecord> events;
        while (TRY(select.step()))
            events.push_back(event_from_row(select));
        return events;
    };
    co_return co_await pool->run(std::move(select_events));
}

runtime::Task<Result<AiRunView>> get_run_view(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    run_id = std::string(storage::models::trim(run_id));
    // The pool and the id are copied here because the second read needs them. The two reads are
    // separate pool calls, so an event appended between them can appear beside a slightly older
    // run row.
    auto read = co_await get_run(pool, run_id);
    auto found = CO_TRY(std::move(read));
    if (!found)
        co_return std::unexpected(AppError::not_found("AI run"));
    auto listed = co_await list_run_events(std::move(pool), std::move(run_id));
    auto events = CO_TRY(std::move(listed));
    co_return AiRunView{std::move(*found), std::move(events)};
}

// Nothing here tells an interrupted run from one that is still being worked on, so this belongs at
// start-up, before new runs begin.
runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool) {
    // The ids are collected in full first, so the writes below do not change the table while this
    // SELECT is stepping through it.
    auto select_unfinished = [](storage::Connection& connection) -> Result<std::vector<std::string>> {
        // Any status outside these three counts as unfinished, not just "running". A new final
        // status has to be added here, or its runs would be marked failed at the next start.
        auto select = TRY(connection.prepare("SELECT id FROM ai_runs WHERE status NOT IN ('completed', 'failed', "
                                             "'cancelled') ORDER BY started_at ASC"));
        std::vector<std::string> found;
        while (TRY(select.step()))
            found.push_back(select.column_text(0));
        return found;
    };
    auto ids = co_await pool->run(std::move(select_unfinished));
    if (!ids)
        co_return std::unexpected(ids.error());

    std::int64_t count = 0;
    for (const auto& id : *ids) {
        json::Value payload{{"reason", "app_restarted"}};
        // The event goes in before the status changes. If this write fails, the run is still
        // unfinished and the next call finds it again. If finish_run fails instead, the next call
        // adds a second "run_interrupted" event to the same run.
        auto appended = co_await append_run_event(pool, id, "run_interrupted", std::move(payload));
        if (!appended)
            co_return std::unexpected(appended.error());
        auto finished = co_await finish_run(pool, id, "failed", std::string(interrupted_error_text));
        if (!finished)
            co_return std::unexpected(finished.error());
        // Counted after both writes have succeeded; with no unfinished runs the answer is 0.
        ++count;
    }
    co_return count;
}

} // namespace services::ai::store

// The record type keeps keys in insertion order, so the order of these assignments is the order of
// the output. The optional fields go through json::encode, which writes an absent value as null
// and keeps the key.
json::Record json::Codec<services::ai::store::AiRunRecord>::encode(const services::ai::store::AiRunRecord& run) {
    json::Record out = json::Record::object();
    out["id"] = run.id;
    out["conversationId"] = json::encode(run.conversation_id);
    out["mode"] = run.mode;
    out["provider"] = run.provider;
    out["model"] = run.model;
    out["targetKind"] = json::encode(run.target_kind);
    out["targetId"] = json::encode(run.target_id);
    out["status"] = run.status;
    out["startedAt"] = run.started_at;
    out["updatedAt"] = run.updated_at;
    out["finishedAt"] = json::encode(run.finished_at);
    out["error"] = json::encode(run.error);
    out["workspaceId"] = json::encode(run.workspace_id);
    return out;
}

json::Record
json::Codec<services::ai::store::AiRunEventRecord>::encode(const services::ai::store::AiRunEventRecord& event) {
    json::Record out = json::Record::object();
    out["id"] = event.id;
    out["runId"] = event.run_id;
    out["sequence"] = event.sequence;
    out["eventType"] = event.event_type;
    // The text is parsed again so that the payload is nested as a JSON value and not as a quoted
    // string: "[1,2]" becomes an array of two numbers. Text that does not parse becomes an empty
    // object, in line with event_from_row.
    auto payload = json::parse(event.payload_json);
    out["payload"] = payload ? json::Record(*payload) : json::Record::object();
    out["createdAt"] = event.created_at;
    return out;
}

// The run and the events are encoded by their own codecs above, so a change to those keys shows
// here as well. The events keep the order of the view.
json::Record json::Codec<services::ai::store::AiRunView>::encode(const services::ai::store::AiRunView& view) {
    json::Record out = json::Record::object();
    out["run"] = json::encode(view.run);
    out["events"] = json::encode(view.events);
    return out;
}
