// The AI run journal: run rows, their ordered events, and the start-up repair of unfinished runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::ai::store {

inline constexpr std::string_view interrupted_error_text =
    "Interrupted \u2014 the app was restarted while this run was in progress.";

// Appends an event with the next sequence number of its run; the payload is JSON text written
// compactly with sorted keys ("{}" when it cannot be written).
runtime::Task<Result<void>> append_run_event(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                             std::string event_type, std::string payload_json);
// Sets the final status, the error text and both timestamps; an unknown run id changes nothing.
runtime::Task<Result<void>> finish_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                       std::string status, std::optional<std::string> error);
// Marks every unfinished run failed with a "run_interrupted" event, oldest first; the count of
// runs marked, or the first failure (runs handled before it stay changed).
runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool);

} // namespace services::ai::store
