// The entry guard: a throw is logged with its place and becomes the waiting caller's error.
#include "runtime/entry_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/log_capture.h"

namespace {

TEST(EntryGuard, AThrowOnAThreadIsLoggedWithItsPlaceAndTheThreadEnds) {
    test_support::LogCapture log;
    bool returned = true;
    std::thread worker([&] {
        returned = runtime::guard("test reader", [] { throw std::runtime_error("reader broke"); });
    });
    worker.join();
    EXPECT_FALSE(returned);
    ASSERT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
    const auto lines = log.lines();
    const auto& line = lines.back();
    EXPECT_NE(line.find("place=test reader"), std::string::npos) << line;
    EXPECT_NE(line.find("error=reader broke"), std::string::npos) << line;
    EXPECT_NE(line.find("entry_guard_test.cpp:"), std::string::npos) << line;
}

TEST(EntryGuard, AWaitingCallerGetsTheValueOrTheError) {
    test_support::LogCapture log;
    const auto value = runtime::guard_result("test job", [] { return Result<int>(7); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_TRUE(runtime::guard("test job", [] {}));

    const auto thrown = runtime::guard_result("test job", []() -> Result<int> { throw 42; });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), AppError::setup("The desktop command failed unexpectedly."));
    EXPECT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
    EXPECT_NE(log.lines().back().find("error=unknown exception"), std::string::npos);
}

} // namespace
