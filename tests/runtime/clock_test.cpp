// The clock: whole seconds since the epoch, the rule for times before it, and a clock's own reading.
#include "runtime/clock.h"

#include <gtest/gtest.h>

namespace {

// Checks the conversion of time points to whole seconds, where a time before the epoch is an error
// and not a negative number, and clocks built on a fixed value or a failing source.
TEST(ClockTest, WholeSecondsSinceTheEpoch) {
    using namespace std::chrono;
    // The 999 milliseconds are dropped, not rounded up to the next second.
    auto at = system_clock::time_point(seconds(1'700'000'000) + milliseconds(999));
    EXPECT_EQ(runtime::epoch_seconds(at).value(), 1'700'000'000);
    EXPECT_EQ(runtime::epoch_seconds(system_clock::time_point{}).value(), 0);

    auto before = runtime::epoch_seconds(system_clock::time_point(-seconds(1)));
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error(), AppError::setup("The system clock is set before the Unix epoch."));
    EXPECT_GT(runtime::default_clock().now().value(), 1'700'000'000);
    EXPECT_GT(runtime::Clock().now().value(), 1'700'000'000);
}

TEST(ClockTest, AClockOfItsOwnAnswersItsReadingAndZeroForAFailure) {
    EXPECT_EQ(runtime::Clock::fixed(42).now().value(), 42);
    const runtime::Clock broken([] { return Result<std::int64_t>(std::unexpected(AppError::setup("clock"))); });
    EXPECT_EQ(broken.now().error(), AppError::setup("clock"));
    // now() passes the source's error on, while now_or_zero() turns it into 0.
    EXPECT_EQ(broken.now_or_zero(), 0);
}

} // namespace
