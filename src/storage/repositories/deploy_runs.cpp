// Deploy run statements: the run and step inserts, the step updates, the reads and the start-up
// sweep.
#include "storage/repositories/deploy_runs.h"

#include <algorithm>
#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace storage::repositories::deploy_runs {

namespace {

// get_run and list_runs complete this text with their own conditions, and DeployRunRow::from_row
// reads the result by position. A run starts as 'pending' in insert_run, becomes 'running' through
// mark_running and gets its final outcome from finish_run, or from fail_interrupted_runs when it
// was left open. Its steps are rows of their own with a similar path, through insert_step,
// update_step_status and record_step_result. The column order here must change together with
// from_row.
constexpr std::string_view select_runs =
    "SELECT id, profile_id, started_at, finished_at, outcome, local_revision_at_start, local_dirty_at_start, "
    "live_revision_after, plan_json, triggered_by, rollback_of_run_id, kind, release_id FROM deploy_runs";

// Carries its own WHERE and ORDER BY, since steps are read for one run at a time and in the order
// given by step_index. DeployStepRow::from_row depends on the column positions.
constexpr std::string_view select_steps =
    "SELECT id, run_id, step_index, kind, target, summary, command, risk, status, started_at, finished_at, "
    "duration_ms, exit_code, stdout, stderr, truncated, error_message FROM deploy_run_steps WHERE run_id = ? "
    "ORDER BY step_index ASC";

// Newest first; rowid orders runs started within the same second by insertion.
constexpr std::string_view newest_first = " ORDER BY started_at DESC, rowid DESC";

// The noun of the NOT_FOUND message in get_run and finish_run.
constexpr std::string_view run_name = "Deploy run";

// The ceiling on the number of runs one list_runs call returns.
constexpr std::int64_t max_list_limit = 200;

// Uses the caller's connection instead of borrowing another from the pool, so a job never waits
// for a second connection while holding its first. A run without steps gives an empty list.
Result<std::vector<DeployStepRow>> read_steps(Connection& connection, const std::string& run_id) {
    auto select = TRY(connection.prepare(select_steps));
    select.bind(1, run_id);
    std::vector<DeployStepRow> steps;
    while (TRY(select.step()))
        steps.push_back(DeployStepRow::from_row(select));
    return steps;
}

// Together with stamps_finish this decides which time update_step_status writes. A status named in
// neither, such as "pending", changes no time.
bool stamps_start(std::string_view status) {
    return status == "running";
}

// These are the statuses that end a step, whether it ran or not: a "skipped" or "rejected" step
// gets a finish time without ever having a start time.
bool stamps_finish(std::string_view status) {
    return status == "rejected" || status == "success" || status == "failed" || status == "cancelled" ||
           status == "skipped";
}

} // namespace

// Indexes count from 0 in the order of select_runs. The finish time and the live revision are read
// as optional because insert_run does not set them.
DeployRunRow DeployRunRow::from_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .profile_id = row.column_text(1),
        .started_at = row.column_int64(2),
        .finished_at = row.column_optional_int64(3),
        .outcome = row.column_text(4),
        .local_revision_at_start = row.column_optional_text(5),
        .local_dirty_at_start = row.column_int64(6),
        .live_revision_after = row.column_optional_text(7),
        .plan_json = row.column_text(8),
        .triggered_by = row.column_text(9),
        .rollback_of_run_id = row.column_optional_text(10),
        .kind = row.column_text(11),
        .release_id = row.column_optional_text(12),
    };
}

// Indexes follow select_steps. Times, duration and exit code are optional, as a step that has not
// run has none of them, while stdout and stderr are read as plain text.
DeployStepRow DeployStepRow::from_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .run_id = row.column_text(1),
        .step_index = row.column_int64(2),
        .kind = row.column_text(3),
        .target = row.column_text(4),
        .summary = row.column_text(5),
        .command = row.column_text(6),
        .risk = row.column_text(7),
        .status = row.column_text(8),
        .started_at = row.column_optional_int64(9),
        .finished_at = row.column_optional_int64(10),
        .duration_ms = row.column_optional_int64(11),
        .exit_code = row.column_optional_int64(12),
        .stdout_text = row.column_text(13),
        .stderr_text = row.column_text(14),
        .truncated = row.column_int64(15),
        .error_message = row.column_optional_text(16),
    };
}

// The run is stored before any work begins, with started_at set to the time of this insert;
// mark_running does not move it later. Returns the new id, which the caller needs for the steps
// and for the later updates.
runtime::Task<Result<std::string>> insert_run(std::shared_ptr<Pool> pool, NewRunRow run) {
    auto work = [&](Connection& connection) -> Result<std::string> {
        const auto now = TRY(pool->clock().now());
        auto id = "run_" + models::new_uuid();
        // The outcome is a literal and takes no parameter, so the numbering runs from started_at
        // at 3 straight to local_revision_at_start at 4.
        auto insert = TRY(
            connection.prepare("INSERT INTO deploy_runs (id, profile_id, started_at, outcome, local_revision_at_start, "
                               "local_dirty_at_start, plan_json, triggered_by, kind, rollback_of_run_id, release_id) "
                               "VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id)
            .bind(2, run.profile_id)
            .bind(3, now)
            .bind(4, run.local_revision_at_start)
            .bind(5, std::int64_t{run.local_dirty_at_start ? 1 : 0})
            .bind(6, run.plan_json)
            .bind(7, run.triggered_by)
            .bind(8, run.kind)
            .bind(9, run.rollback_of_run_id)
            .bind(10, run.release_id);
        TRY(insert.run());
        return id;
    };
    co_return co_await pool->run(std::move(work));
}

// The step's id and its index come from the caller; nothing is generated here. The index decides
// the place of the step when the run is read back. Each step is a separate statement, so a failure
// leaves the steps inserted before it in place.
runtime::Task<Result<void>> insert_step(std::shared_ptr<Pool> pool, std::string run_id, std::int64_t step_index,
                                        NewStepRow step) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO deploy_run_steps (id, run_id, step_index, kind, target, summary, command, risk, status) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')"));
        insert.bind(1, step.id)
            .bind(2, run_id)
            .bind(3, step_index)
            .bind(4, step.kind)
            .bind(5, step.target)
            .bind(6, step.summary)
            .bind(7, step.command)
            .bind(8, step.risk);
        return insert.run();
    };
    co_return co_await pool->run(std::move(work));
}

// Moves a step to a new status and stamps the time that belongs to it. Output, exit code and
// duration are left to record_step_result.
runtime::Task<Result<void>> update_step_status(std::shared_ptr<Pool> pool, std::string step_id, std::string status) {
    auto work = [&](Connection& connection) -> Result<void> {
        const auto now = TRY(pool->clock().now());
        // Left empty unless the status asks for a stamp. An empty value is bound as NULL, and
        // COALESCE then keeps what the column holds. With "running" at 100 and "success" at 160
        // the row ends with started_at 100 and finished_at 160, as the second call passes no
        // start.
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> finish;
        if (stamps_start(status))
            start = now;
        if (stamps_finish(status))
            finish = now;
        auto update =
            TRY(connection.prepare("UPDATE deploy_run_steps SET status = ?, started_at = COALESCE(?, started_at), "
                                   "finished_at = COALESCE(?, finished_at) WHERE id = ?"));
        update.bind(1, status).bind(2, start).bind(3, finish).bind(4, step_id);
        // The number of changed rows is not looked at, so an unknown step id is no error.
        return update.run();
    };
    co_return co_await pool->run(std::move(work));
}

// Stores the end of a step in one statement, so a reader never sees the final status without its
// output. The duration is the caller's measurement and is not derived from the two time columns.
runtime::Task<Result<void>> record_step_result(std::shared_ptr<Pool> pool, std::string step_id, std::string status,
                                               std::int64_t duration_ms, std::optional<std::int64_t> exit_code,
                                               std::string stdout_text, std::string stderr_text, bool truncated,
                                               std::optional<std::string> error_message) {
    auto work = [&](Connection& connection) -> Result<void> {
        const auto now = TRY(pool->clock().now());
        // The COALESCE order is the reverse of update_step_status: a start already stored wins,
        // and the current time is only the fallback. A step marked running at 100 and recorded at
        // 160 keeps 100; one that was never marked running gets 160 for both times. finished_at is
        // set whatever the status is.
        auto update = TRY(connection.prepare(
            "UPDATE deploy_run_steps SET status = ?, started_at = COALESCE(started_at, ?), finished_at = ?, "
            "duration_ms = ?, exit_code = ?, stdout = ?, stderr = ?, truncated = ?, error_message = ? WHERE id = ?"));
        update.bind(1, status)
            .bind(2, now)
            .bind(3, now)
            .bind(4, duration_ms)
            .bind(5, exit_code)
            .bind(6, stdout_text)
            .bind(7, stderr_text)
            .bind(8, std::int64_t{truncated ? 1 : 0})
            .bind(9, error_message)
            .bind(10, step_id);
        return update.run();
    };
    co_return co_await pool->run(std::move(work));
}

// Only runs of kind 'deploy' count, so a successful rollback is passed over here, unlike in
// previous_release_id.
runtime::Task<Result<std::optional<std::string>>>
previous_successful_run(std::shared_ptr<Pool> pool, std::string profile_id, std::optional<std::string> exclude_run_id) {
    auto work = [&](Connection& connection) -> Result<std::optional<std::string>> {
        auto select = TRY(connection.prepare(
            "SELECT id FROM deploy_runs WHERE profile_id = ? AND outcome = 'success' AND kind = 'deploy' "
            "AND (? IS NULL OR id <> ?)" +
            std::string(newest_first) + " LIMIT 1"));
        // The excluded id is bound twice, once for the IS NULL test and once for the comparison.
        // Without that test an absent id would give id <> NULL, which is never true in SQL, and no
        // run would be found.
        select.bind(1, profile_id).bind(2, exclude_run_id).bind(3, exclude_run_id);
        // Having no earlier success is a normal answer, an empty optional; the error side is kept
        // for database failures.
        if (!TRY(select.step()))
            return std::optional<std::string>{};
        return std::optional<std::string>{select.column_text(0)};
    };
    co_return co_await pool->run(std::move(work));
}

// Reads the run and then its steps on one connection. The run is looked up first so that an
// unknown id gives NOT_FOUND and not a run with an empty step list.
runtime::Task<Result<RunWithSteps>> get_run(std::shared_ptr<Pool> pool, std::string run_id) {
    auto work = [&](Connection& connection) -> Result<RunWithSteps> {
        auto select = TRY(connection.prepare(std::string(select_runs) + " WHERE id = ?"));
        select.bind(1, run_id);
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found(run_name));
        RunWithSteps found{.run = DeployRunRow::from_row(select)};
        found.steps = TRY(read_steps(connection, found.run.id));
        return found;
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<RunWithSteps>>> list_runs(std::shared_ptr<Pool> pool,
                                                           std::optional<std::string> profile_id, std::int64_t limit) {
    auto work = [&](Connection& connection) -> Result<std::vector<RunWithSteps>> {
        // Brings the limit into 1 to 200: 0 becomes 1 and 500 becomes 200. The lower bound matters
        // because SQLite takes a negative LIMIT as no limit at all.
        const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, max_list_limit);
        // An absent profile id makes the first test true for each row, so runs of all profiles are
        // listed; otherwise the second test filters. Hence the id is bound twice.
        auto select = TRY(connection.prepare(std::string(select_runs) + " WHERE (? IS NULL OR profile_id = ?)" +
                                             std::string(newest_first) + " LIMIT ?"));
        select.bind(1, profile_id).bind(2, profile_id).bind(3, clamped);
        std::vector<RunWithSteps> runs;
        while (TRY(select.step()))
            runs.push_back({.run = DeployRunRow::from_row(select)});
        // The steps are fetched after the run query has been read to its end, with one more query
        // per run: a list of 50 runs takes 51 queries. If one of them fails, the whole list fails.
        for (auto& run : runs)
            run.steps = TRY(read_steps(connection, run.run.id));
        return runs;
    };
    co_return co_await pool->run(std::move(work));
}

// The condition on 'pending' makes this a claim: of two calls for the same run only the first
// changes the row and gets true. False means that the run was not pending or does not exist, and
// the caller cannot tell which.
runtime::Task<Result<bool>> mark_running(std::shared_ptr<Pool> pool, std::string run_id) {
    auto work = [&](Connection& connection) -> Result<bool> {
        auto update =
            TRY(connection.prepare("UPDATE deploy_runs SET outcome = 'running' WHERE id = ? AND outcome = 'pending'"));
        update.bind(1, run_id);
        TRY(update.run());
        // Reads the count of the last write on this connection, so no other statement may come
        // between the update and this line.
        return connection.changes() > 0;
    };
    co_return co_await pool->run(std::move(work));
}

// The live revision is written only for a "success". For another outcome the argument is ignored
// and the column keeps its value.
runtime::Task<Result<void>> finish_run(std::shared_ptr<Pool> pool, std::string run_id, std::string outcome,
                                       std::int64_t finished_at, std::optional<std::string> live_revision_after) {
    auto work = [&](Connection& connection) -> Result<void> {
        const bool success = outcome == "success";
        auto update = TRY(connection.prepare(
            success ? "UPDATE deploy_runs SET outcome = ?, finished_at = ?, live_revision_after = ? WHERE id = ?"
                    : "UPDATE deploy_runs SET outcome = ?, finished_at = ? WHERE id = ?"));
        update.bind(1, outcome).bind(2, finished_at);
        // The shorter statement has no revision parameter, so the run id moves from index 4 to
        // index 3. The binds must follow the same condition that picked the text.
        if (success)
            update.bind(3, live_revision_after).bind(4, run_id);
        else
            update.bind(3, run_id);
        TRY(update.run());
        // SQLite counts a matched row as changed even when the new values equal the old ones, so
        // zero means that no run has this id.
        if (connection.changes() == 0)
            return std::unexpected(AppError::not_found(run_name));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

// Finds the release that was live before the given run. Rollbacks count as well, because they also
// make a release current: after deploys of r1 and r2 and a rollback to r1, the answer for the next
// run is r1, not r2.
runtime::Task<Result<std::optional<std::string>>>
previous_release_id(std::shared_ptr<Pool> pool, std::string profile_id, std::string exclude_run_id) {
    auto work = [&](Connection& connection) -> Result<std::optional<std::string>> {
        // Runs without a release id are filtered out in the query, so the search goes on to an
        // older run that has one and the column can be read below as plain text.
        auto select = TRY(connection.prepare(
            "SELECT release_id FROM deploy_runs WHERE profile_id = ? AND outcome = 'success' "
            "AND kind IN ('deploy', 'rollback') "
            "AND release_id IS NOT NULL AND id <> ?" +
            std::string(newest_first) + " LIMIT 1"));
        select.bind(1, profile_id).bind(2, exclude_run_id);
        if (!TRY(select.step()))
            return std::optional<std::string>{};
        return std::optional<std::string>{select.column_text(0)};
    };
    co_return co_await pool->run(std::move(work));
}

// Closes what was left open: each pending or running run becomes failed, along with its running
// steps. Pending steps are not touched, as they never began. A run with one finished, one running
// and one pending step counts as one run and one step. It cannot tell an abandoned run from one in
// progress, so it must run before new runs start.
runtime::Task<Result<SweepCount>> fail_interrupted_runs(std::shared_ptr<Pool> pool) {
    auto work = [&](Connection& connection) -> Result<SweepCount> {
        const auto now = TRY(pool->clock().now());
        auto transaction = TRY(Transaction::begin(connection));
        // The steps go first because the subquery finds them through runs that are still open.
        // After the runs update below, it would match none.
        auto steps =
            TRY(connection.prepare("UPDATE deploy_run_steps SET status = 'failed', finished_at = ?, error_message = ? "
                                   "WHERE status = 'running' AND run_id IN "
                                   "(SELECT id FROM deploy_runs WHERE outcome IN ('pending', 'running'))"));
        steps.bind(1, now).bind(2, interrupted_step_message);
        TRY(steps.run());
        // Taken before the next update, which replaces the connection's change count.
        SweepCount count{.steps = connection.changes()};
        auto runs = TRY(connection.prepare(
            "UPDATE deploy_runs SET outcome = 'failed', finished_at = ? WHERE outcome IN ('pending', 'running')"));
        runs.bind(1, now);
        TRY(runs.run());
        count.runs = connection.changes();
        // Both updates become visible together. If either fails, neither is kept, and the next
        // sweep finds the same open runs again.
        TRY(transaction.commit());
        return count;
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace storage::repositories::deploy_runs
