// Clock: the wall clock in whole Unix seconds, held by whoever stamps times (the database pool for
// every row written through it), so a test builds one that reads a time of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "error/result.h"

namespace runtime {

// Copies are cheap and share the reading; any thread may read a clock.
//   runtime::Clock clock;                              // the system clock
//   runtime::Clock fixed = runtime::Clock::fixed(1'700'000'000);
//   const auto created_at = CO_TRY(pool->clock().now());
class Clock {
public:
    // Whole Unix seconds, or why there are none.
    using Reading = std::function<Result<std::int64_t>()>;

    // The system clock.
    Clock() = default;
    // A clock that answers what `reading` answers (tests: a fixed or stepped time, or a failure).
    explicit Clock(Reading reading) : m_reading(std::move(reading)) {}
    // A clock stopped at `seconds`.
    static Clock fixed(std::int64_t seconds);

    // The current time in whole seconds since the Unix epoch, the fraction cut off; SETUP "The
    // system clock is set before the Unix epoch." when it is.
    Result<std::int64_t> now() const;
    // now(), or 0 when the clock fails: for stamps that must not stop the work they mark.
    std::int64_t now_or_zero() const;

private:
    // Empty: the system clock.
    Reading m_reading;
};

// now()'s rule for a given wall-clock time.
Result<std::int64_t> epoch_seconds(std::chrono::system_clock::time_point time);

// The system clock, for code that no clock's owner reaches yet.
const Clock& default_clock();

} // namespace runtime
