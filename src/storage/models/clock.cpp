// now_epoch_seconds: the system clock as signed 64-bit Unix seconds.
#include "storage/models/clock.h"

namespace storage::models {

Result<std::int64_t> epoch_seconds(std::chrono::system_clock::time_point time) {
    auto since_epoch = time.time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return std::unexpected(AppError::setup("The system clock is set before the Unix epoch."));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // libstdc++'s clock counts nanoseconds in 64 bits, so whole seconds always fit; kept for the
    // contract should the representation widen.
    if (seconds < 0)
        return std::unexpected(AppError::setup("The system clock is invalid."));
    return static_cast<std::int64_t>(seconds);
}

Result<std::int64_t> now_epoch_seconds() { return epoch_seconds(std::chrono::system_clock::now()); }

} // namespace storage::models
