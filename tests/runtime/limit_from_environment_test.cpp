// Time limits read from the environment: whole seconds from 1 to 3600, anything else the fallback.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/limit_from_environment.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

// Sets one variable to each value in turn and compares the limit read. The fallback of 8 differs
// from every accepted value and from 2, so reading "2s" or "2.5" as far as the first digit would
// be noticed.
TEST(LimitFromEnvironmentTest, WholeSecondsWithinBoundsOrTheFallback) {
    const struct {
        std::optional<std::string> value;
        std::chrono::seconds limit;
    } cases[] = {
        {std::nullopt, 8s}, {"", 8s},   {"1", 1s},   {"3600", 3600s}, {"0", 8s},
        {"3601", 8s},       {"-2", 8s}, {"2s", 8s},  {"2.5", 8s},     {"99999999999999999999", 8s},
    };
    for (const auto& c : cases) {
        // Names the value in a failure message; an unset variable shows as "unset", an empty one
        // as nothing.
        SCOPED_TRACE(c.value.value_or("unset"));
        test_support::ScopedEnv variable("HARBREK_TEST_LIMIT", c.value);
        EXPECT_EQ(runtime::limit_from_environment("HARBREK_TEST_LIMIT", 8s), c.limit);
    }
}

} // namespace
