// TestClock: one replaceable reading behind a lock.
#include "support/test_clock.h"

#include <mutex>
#include <optional>
#include <utility>

namespace test_support {

struct TestClock::State {
    std::mutex mutex;
    // The time set, when one is; otherwise the reading, and the system clock when there is none.
    std::optional<std::int64_t> seconds;
    runtime::Clock::Reading reading;
};

TestClock::TestClock() : m_state(std::make_shared<State>()) {}

runtime::Clock TestClock::clock() const {
    return runtime::Clock([state = m_state]() -> Result<std::int64_t> {
        runtime::Clock::Reading reading;
        {
            std::lock_guard lock(state->mutex);
            if (state->seconds)
                return *state->seconds;
            reading = state->reading;
        }
        // Outside the lock: a reading may look at the test's own state, or set this clock.
        return reading ? reading() : runtime::default_clock().now();
    });
}

void TestClock::set(std::int64_t seconds) {
    std::lock_guard lock(m_state->mutex);
    m_state->seconds = seconds;
    m_state->reading = nullptr;
}

void TestClock::advance(std::int64_t seconds) {
    std::lock_guard lock(m_state->mutex);
    m_state->seconds = m_state->seconds.value_or(0) + seconds;
}

void TestClock::use(runtime::Clock::Reading reading) {
    std::lock_guard lock(m_state->mutex);
    m_state->seconds.reset();
    m_state->reading = std::move(reading);
}

void TestClock::fail() {
    use([] { return Result<std::int64_t>(std::unexpected(AppError::setup("clock"))); });
}

} // namespace test_support
