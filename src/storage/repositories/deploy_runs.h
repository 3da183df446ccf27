// The deploy_runs and deploy_run_steps tables: the only code that writes them. Works on stored
// rows; the deploy service turns them into its run records (services/deploy/runs.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
class Statement;
} // namespace storage

namespace storage::repositories::deploy_runs {

// One deploy_runs row as stored, in the order every run query selects the thirteen columns.
struct DeployRunRow {
    std::string id{};
    std::string profile_id{};
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at{};
    std::string outcome{};
    std::optional<std::string> local_revision_at_start{};
    std::int64_t local_dirty_at_start = 0;
    std::optional<std::string> live_revision_after{};
    std::string plan_json{};
    std::string triggered_by{};
    std::optional<std::string> rollback_of_run_id{};
    std::string kind{};
    std::optional<std::string> release_id{};

    // Reads the row of a run query, whose columns come in the order above.
    static DeployRunRow from_row(const Statement& row);
    bool operator==(const DeployRunRow&) const = default;
};

// One deploy_run_steps row as stored, the seventeen columns.
struct DeployStepRow {
    std::string id{};
    std::string run_id{};
    std::int64_t step_index = 0;
    std::string kind{};
    std::string target{};
    std::string summary{};
    std::string command{};
    std::string risk{};
    std::string status{};
    std::optional<std::int64_t> started_at{};
    std::optional<std::int64_t> finished_at{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::int64_t> exit_code{};
    std::string stdout_text{};
    std::string stderr_text{};
    std::int64_t truncated = 0;
    std::optional<std::string> error_message{};

    // Reads the row of a step query, whose columns come in the order above.
    static DeployStepRow from_row(const Statement& row);
    bool operator==(const DeployStepRow&) const = default;
};

// What a run start writes; the id, started_at and outcome "pending" come from the insert itself.
struct NewRunRow {
    std::string profile_id{};
    std::optional<std::string> local_revision_at_start{};
    bool local_dirty_at_start = false;
    // Compact JSON text of the plan.
    std::string plan_json{};
    std::string triggered_by{};
    std::string kind{};
    std::optional<std::string> rollback_of_run_id{};
    std::optional<std::string> release_id{};
};

// A plan step's stored columns (texts as the enumerations write them); the preview is not kept.
struct NewStepRow {
    std::string id{};
    std::string kind{};
    std::string target{};
    std::string summary{};
    std::string command{};
    std::string risk{};
};

// A run row with its step rows in step_index order.
struct RunWithSteps {
    DeployRunRow run{};
    std::vector<DeployStepRow> steps{};
};

// What the start-up sweep changed.
struct SweepCount {
    std::int64_t runs = 0;
    std::int64_t steps = 0;
};

// The error text of a step the sweep finds "running".
inline constexpr std::string_view interrupted_step_message = "The program ended while this step was running.";

// Reads the clock, inserts the row ("run_" and a new UUID v4, outcome "pending", finished_at and
// live_revision_after NULL) and answers the new id. An unknown profile is the foreign-key CONFLICT.
runtime::Task<Result<std::string>> insert_run(std::shared_ptr<Pool> pool, NewRunRow run);

// Inserts the step row with status "pending"; an unknown run or a used step id is a CONFLICT.
runtime::Task<Result<void>> insert_step(std::shared_ptr<Pool> pool, std::string run_id, std::int64_t step_index,
                                        NewStepRow step);

// Sets the status; "running" stamps started_at, "rejected", "success", "failed", "cancelled" and
// "skipped" stamp finished_at, "pending" and "approved" stamp nothing. A clock error writes
// nothing; an unknown id changes nothing.
runtime::Task<Result<void>> update_step_status(std::shared_ptr<Pool> pool, std::string step_id, std::string status);

// Stores an executed step's result: finished_at = now, started_at kept or now when never set.
// A clock error writes nothing; an unknown id changes nothing.
runtime::Task<Result<void>> record_step_result(std::shared_ptr<Pool> pool, std::string step_id, std::string status,
                                               std::int64_t duration_ms, std::optional<std::int64_t> exit_code,
                                               std::string stdout_text, std::string stderr_text, bool truncated,
                                               std::optional<std::string> error_message);

// The newest successful forward deploy of the profile, leaving out `exclude_run_id` when given.
// Among equal started_at the later inserted row wins.
runtime::Task<Result<std::optional<std::string>>>
previous_successful_run(std::shared_ptr<Pool> pool, std::string profile_id, std::optional<std::string> exclude_run_id);

// NOT_FOUND "Deploy run was not found." when no row has the id.
runtime::Task<Result<RunWithSteps>> get_run(std::shared_ptr<Pool> pool, std::string run_id);

// Newest first (started_at, then the later inserted row), of one profile or of all; the limit is
// clamped to 1..200. The first failing query fails the whole list.
runtime::Task<Result<std::vector<RunWithSteps>>> list_runs(std::shared_ptr<Pool> pool,
                                                           std::optional<std::string> profile_id, std::int64_t limit);

// Moves the run from "pending" to "running"; answers whether it was still "pending".
runtime::Task<Result<bool>> mark_running(std::shared_ptr<Pool> pool, std::string run_id);

// Writes the final outcome with finished_at = `finished_at`, and live_revision_after when the
// outcome is "success" (NULL when absent). NOT_FOUND "Deploy run was not found." when no row has
// the id.
runtime::Task<Result<void>> finish_run(std::shared_ptr<Pool> pool, std::string run_id, std::string outcome,
                                       std::int64_t finished_at, std::optional<std::string> live_revision_after);

// The release id of the profile's newest successful deploy or rollback that recorded one (a
// rollback records the release it restored), leaving out `exclude_run_id`.
runtime::Task<Result<std::optional<std::string>>>
previous_release_id(std::shared_ptr<Pool> pool, std::string profile_id, std::string exclude_run_id);

// The start-up sweep, in one transaction: runs left "pending" or "running" by an earlier process
// become "failed" with finished_at = now, and their "running" steps "failed" with finished_at =
// now and the interrupted message. Finished runs and their steps are left as they are.
runtime::Task<Result<SweepCount>> fail_interrupted_runs(std::shared_ptr<Pool> pool);

} // namespace storage::repositories::deploy_runs
