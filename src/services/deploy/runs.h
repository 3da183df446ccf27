// Deploy runs as the service reads them: the run and step records, the conversion of stored rows
// into them, and the typed store calls the run start, the runner and the run commands use. The
// statements themselves are storage/repositories/deploy_runs.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/plan.h"
#include "storage/repositories/deploy_runs.h"

namespace storage {
class Pool;
}

namespace services::deploy::model {

// One step row of a run. JSON keys in declaration order: id, runId, stepIndex, kind, target,
// summary, command, risk, status, startedAt, finishedAt, durationMs, exitCode, stdout, stderr,
// truncated, errorMessage (absent values written as null).
struct DeployStepRecord {
    std::string id;
    std::string run_id;
    std::int64_t step_index = 0;
    DeployStepKind kind = DeployStepKind::Sync;
    DeployStepTarget target = DeployStepTarget::Local;
    std::string summary;
    std::string command;
    DeployStepRisk risk = DeployStepRisk::Read;
    DeployStepStatus status = DeployStepStatus::Pending;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    bool truncated = false;
    std::optional<std::string> error_message;

    bool operator==(const DeployStepRecord&) const = default;
};

// One run with its steps in step order. JSON keys in declaration order: id, profileId, startedAt,
// finishedAt, outcome, localRevisionAtStart, localDirtyAtStart, liveRevisionAfter, planJson,
// triggeredBy, kind, rollbackOfRunId, releaseId, steps.
struct DeployRun {
    std::string id;
    std::string profile_id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;
    DeployRunOutcome outcome = DeployRunOutcome::Pending;
    std::optional<std::string> local_revision_at_start;
    bool local_dirty_at_start = false;
    std::optional<std::string> live_revision_after;
    // The stored plan as a JSON value, held as its compact text with object keys in ascending
    // order (a key repeated in the stored text keeps its last value); "[]" when the stored text
    // does not parse. Written into the run's JSON as the value itself.
    std::string plan_json = "[]";
    DeployTrigger triggered_by = DeployTrigger::User;
    DeployRunKind kind = DeployRunKind::Deploy;
    std::optional<std::string> rollback_of_run_id;
    std::optional<std::string> release_id;
    std::vector<DeployStepRecord> steps;

    bool operator==(const DeployRun&) const = default;
};

} // namespace services::deploy::model

namespace services::deploy::runs {

// The rows as a run record. A stored enumeration text outside its values (target and trigger
// compared exactly too) is the DATABASE error; an unreadable plan text is no error.
Result<model::DeployRun> row_to_run(const storage::repositories::deploy_runs::DeployRunRow& run,
                                    const std::vector<storage::repositories::deploy_runs::DeployStepRow>& steps);

// The step's row with status "pending"; its preview is not kept.
runtime::Task<Result<void>> insert_step(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                        std::int64_t step_index, model::DeployStep step);
runtime::Task<Result<void>> update_step_status(std::shared_ptr<storage::Pool> pool, std::string step_id,
                                               model::DeployStepStatus status);
runtime::Task<Result<void>> record_step_result(std::shared_ptr<storage::Pool> pool, std::string step_id,
                                               model::DeployStepStatus status, std::int64_t duration_ms,
                                               std::optional<std::int64_t> exit_code, std::string stdout_text,
                                               std::string stderr_text, bool truncated,
                                               std::optional<std::string> error_message);

// NOT_FOUND "Deploy run was not found." for an unknown id.
runtime::Task<Result<model::DeployRun>> get_run(std::shared_ptr<storage::Pool> pool, std::string run_id);
// Newest first, the limit clamped to 1..200; one unreadable run fails the whole list.
runtime::Task<Result<std::vector<model::DeployRun>>>
list_runs(std::shared_ptr<storage::Pool> pool, std::optional<std::string> profile_id, std::int64_t limit);

// The start-up sweep over runs an earlier process left "pending" or "running" (see
// fail_interrupted_runs); when it changed a run it logs at info "reconciled interrupted deploy
// runs". Answers the number of runs it failed.
runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool);

} // namespace services::deploy::runs
