// Deploy run records over the stored rows, and the typed store calls.
#include "services/deploy/runs.h"

#include <utility>

#include "log/log.h"
#include "json/json.h"

namespace services::deploy::runs {

namespace {

namespace repo = storage::repositories::deploy_runs;

constexpr std::string_view log_target = "harbrek_terminal_lib::services::deploy::runs";

// The stored plan as read by the runner: a text our strict reader refuses (not JSON, or a key
// given twice) is the empty array.
std::string canonical_plan(const std::string& text) {
    // Parsing and writing again gives one spelling per plan: stored text such as {"b": 1, "a": 2}
    // comes back as {"a":2,"b":1}, so spacing and key order in the database do not show in the
    // record. The fallback keeps a run with a damaged plan listable, since its outcome and steps
    // are still useful.
    auto value = json::parse(text);
    if (!value)
        return "[]";
    return json::write(*value);
}

// TRY leaves the function with the parser's error at the first unreadable kind, target, risk or
// status, checked in that order, so no half-converted step gets out. The remaining columns are
// copied unchecked, and absent times, durations and exit codes stay absent instead of turning into
// zero.
Result<model::DeployStepRecord> row_to_step(const repo::DeployStepRow& row) {
    return model::DeployStepRecord{
        .id = row.id,
        .run_id = row.run_id,
        .step_index = row.step_index,
        .kind = TRY(model::parse_step_kind(row.kind)),
        .target = TRY(model::parse_step_target(row.target)),
        .summary = row.summary,
        .command = row.command,
        .risk = TRY(model::parse_step_risk(row.risk)),
        .status = TRY(model::parse_step_status(row.status)),
        .started_at = row.started_at,
        .finished_at = row.finished_at,
        .duration_ms = row.duration_ms,
        .exit_code = row.exit_code,
        .stdout_text = row.stdout_text,
        .stderr_text = row.stderr_text,
        .truncated = row.truncated != 0,
        .error_message = row.error_message,
    };
}

} // namespace

// Steps are converted before the run's own columns, so when both hold a bad enumeration text the
// step's error is the one answered. The steps keep the order they arrive in; nothing here sorts by
// step_index, so the caller must pass them already in step order.
Result<model::DeployRun> row_to_run(const repo::DeployRunRow& run, const std::vector<repo::DeployStepRow>& steps) {
    std::vector<model::DeployStepRecord> records;
    records.reserve(steps.size());
    for (const auto& step : steps)
        records.push_back(TRY(row_to_step(step)));
    return model::DeployRun{
        .id = run.id,
        .profile_id = run.profile_id,
        .started_at = run.started_at,
        .finished_at = run.finished_at,
        .outcome = TRY(model::parse_run_outcome(run.outcome)),
        .local_revision_at_start = run.local_revision_at_start,
        .local_dirty_at_start = run.local_dirty_at_start != 0,
        .live_revision_after = run.live_revision_after,
        .plan_json = canonical_plan(run.plan_json),
        .triggered_by = TRY(model::parse_trigger(run.triggered_by)),
        .kind = TRY(model::parse_run_kind(run.kind)),
        .rollback_of_run_id = run.rollback_of_run_id,
        .release_id = run.release_id,
        .steps = std::move(records),
    };
}

// Enumerations are stored as the texts of as_str, and row_to_step reads them back with the
// matching parsers. A new enumeration value therefore needs both directions, or a row written here
// makes its whole run unreadable later. The step is taken apart by moves, so it is spent once the
// row is built.
runtime::Task<Result<void>> insert_step(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                        std::int64_t step_index, model::DeployStep step) {
    repo::NewStepRow row{
        .id = std::move(step.id),
        .kind = std::string(model::as_str(step.kind)),
        .target = std::string(model::as_str(step.target)),
        .summary = std::move(step.summary),
        .command = std::move(step.command),
        .risk = std::string(model::as_str(step.risk)),
    };
    co_return co_await repo::insert_step(std::move(pool), std::move(run_id), step_index, std::move(row));
}

// Only the status is handed on here; times and output have their own call, record_step_result.
// This wrapper does not compare the new status with the old one, so the order of states is up to
// the caller.
runtime::Task<Result<void>> update_step_status(std::shared_ptr<storage::Pool> pool, std::string step_id,
                                               model::DeployStepStatus status) {
    std::string text(model::as_str(status));
    co_return co_await repo::update_step_status(std::move(pool), std::move(step_id), std::move(text));
}

// Status, duration, output and error go to the store in a single call, so the caller has no
// separate status update to make for a finished step. An empty exit_code is passed on as absent,
// which keeps "no exit code" apart from an exit code of 0.
runtime::Task<Result<void>> record_step_result(std::shared_ptr<storage::Pool> pool, std::string step_id,
                                               model::DeployStepStatus status, std::int64_t duration_ms,
                                               std::optional<std::int64_t> exit_code, std::string stdout_text,
                                               std::string stderr_text, bool truncated,
                                               std::optional<std::string> error_message) {
    std::string text(model::as_str(status));
    co_return co_await repo::record_step_result(std::move(pool), std::move(step_id), std::move(text), duration_ms,
                                                exit_code, std::move(stdout_text), std::move(stderr_text), truncated,
                                                std::move(error_message));
}

// Two kinds of failure come out of here: the store's own error, passed on unchanged, and a
// conversion error from row_to_run when the rows were found but hold an unreadable enumeration
// text.
runtime::Task<Result<model::DeployRun>> get_run(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    auto rows = co_await repo::get_run(std::move(pool), std::move(run_id));
    if (!rows)
        co_return std::unexpected(rows.error());
    co_return row_to_run(rows->run, rows->steps);
}

runtime::Task<Result<std::vector<model::DeployRun>>>
list_runs(std::shared_ptr<storage::Pool> pool, std::optional<std::string> profile_id, std::int64_t limit) {
    auto rows = co_await repo::list_runs(std::move(pool), std::move(profile_id), limit);
    if (!rows)
        co_return std::unexpected(rows.error());
    std::vector<model::DeployRun> runs;
    runs.reserve(rows->size());
    // The runs keep the store's order. No rows gives an empty list, not an error.
    for (const auto& row : *rows) {
        auto run = row_to_run(row.run, row.steps);
        if (!run)
            co_return std::unexpected(run.error());
        runs.push_back(std::move(*run));
    }
    co_return runs;
}

// Just the pool is passed on, with no list of runs executing now, so the sweep has nothing to tell
// a live run from a leftover one. It belongs before the first run of this process starts.
runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool) {
    auto swept = co_await repo::fail_interrupted_runs(std::move(pool));
    if (!swept)
        co_return std::unexpected(swept.error());
    // A start with nothing to repair stays silent in the log. With 2 runs and 5 steps swept, both
    // numbers are logged but the answer is 2, as steps are not counted in it.
    if (swept->runs > 0)
        logging::info(log_target, "reconciled interrupted deploy runs",
                      {{"reconciled", swept->runs}, {"steps", swept->steps}});
    co_return swept->runs;
}

} // namespace services::deploy::runs
