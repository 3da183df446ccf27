// The catalogue's clock: whole Unix seconds for every stored timestamp.
#pragma once

#include <chrono>
#include <cstdint>

#include "error/result.h"

namespace storage::models {

// The current time in whole seconds since the Unix epoch, the fraction cut off.
Result<std::int64_t> now_epoch_seconds();
// The same rule for a given wall-clock time (the clock's reading, made testable).
Result<std::int64_t> epoch_seconds(std::chrono::system_clock::time_point time);

} // namespace storage::models
