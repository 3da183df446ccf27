// Clock: the system clock's reading as signed 64-bit Unix seconds, or a reading of the owner's own.
#include "runtime/clock.h"

namespace runtime {

Clock Clock::fixed(std::int64_t seconds) {
    return Clock([seconds] { return Result<std::int64_t>(seconds); });
}

Result<std::int64_t> Clock::now() const {
    if (m_reading)
        return m_reading();
    return epoch_seconds(std::chrono::system_clock::now());
}

std::int64_t Clock::now_or_zero() const {
    return now().value_or(0);
}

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

const Clock& default_clock() {
    static const Clock system;
    return system;
}

} // namespace runtime
