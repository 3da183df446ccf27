// TestClock: a clock a test sets, for the code under test to read through a runtime::Clock.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/clock.h"

namespace test_support {

// Follows the system clock until the test sets it: to a time (moved on by advance()), to a
// reading of its own (a stepped time, the test's own variable), or to a failure. Copies of clock()
// read this test clock from any thread and keep its state alive.
class TestClock {
public:
    TestClock();

    runtime::Clock clock() const;

    void set(std::int64_t seconds);
    // From the time set (0 when none was).
    void advance(std::int64_t seconds);
    void use(runtime::Clock::Reading reading);
    // Every reading fails with SETUP "clock" until the clock is set again.
    void fail();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace test_support
