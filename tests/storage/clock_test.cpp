// The catalogue clock's rule for times before the epoch.
#include <gtest/gtest.h>

#include "storage/models/clock.h"

namespace {

TEST(ClockTest, WholeSecondsSinceTheEpoch) {
    using namespace std::chrono;
    // The 999 ms must be cut off, not rounded up to 1'700'000'001.
    auto at = system_clock::time_point(seconds(1'700'000'000) + milliseconds(999));
    EXPECT_EQ(storage::models::epoch_seconds(at).value(), 1'700'000'000);
    EXPECT_EQ(storage::models::epoch_seconds(system_clock::time_point{}).value(), 0);

    // The epoch itself is valid and gives 0; one second earlier is already an error, not a
    // negative number.
    auto before = storage::models::epoch_seconds(system_clock::time_point(-seconds(1)));
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error(), AppError::setup("The system clock is set before the Unix epoch."));
    // The real clock is compared with a past moment, as its exact value cannot be known.
    EXPECT_GT(storage::models::now_epoch_seconds().value(), 1'700'000'000);
}

} // namespace
