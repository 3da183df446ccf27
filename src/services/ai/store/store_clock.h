// The assistant store's clock: every row it stamps reads the time here. A clock error stamps 0 and
// the write goes on; tests put a clock of their own in its place.
#pragma once

#include <cstdint>
#include <functional>

#include "error/result.h"

namespace services::ai::store {

// Unix seconds, or 0 when the clock fails.
std::int64_t now_or_zero();

// Replaces the clock until the returned guard goes (tests only; not for concurrent replacement).
class ScopedClock {
public:
    explicit ScopedClock(std::function<Result<std::int64_t>()> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::function<Result<std::int64_t>()> m_previous;
};

} // namespace services::ai::store
