// A comparison host's place in the report: its status, counts and the differences it keeps.
#include <gtest/gtest.h>

#include <string>

#include "services/ai/fleet_drift/report.h"

namespace {

using services::ai::fleet_drift::compared_host;
using services::ai::fleet_drift::FactSet;

TEST(ComparedHost, KeepsTheFirst240DifferencesAndCountsTheRest) {
    FactSet reference;
    FactSet host;
    for (int n = 0; n < 400; ++n) {
        const std::string key = "package.p" + std::to_string(1000 + n);
        reference[key] = "1";
        host[key] = n < 300 ? "2" : "1";
    }
    const auto drift = compared_host({"b", "bravo", true}, reference, host);
    EXPECT_EQ(drift.status, "drifted");
    EXPECT_EQ(drift.fact_count, 400u);
    EXPECT_EQ(drift.drift_count, 300u);
    EXPECT_EQ(drift.omitted_count, 60u);
    ASSERT_EQ(drift.items.size(), 240u);
    EXPECT_EQ(drift.items.front().key, "package.p1000");
    EXPECT_EQ(drift.items.back().key, "package.p1239");
    EXPECT_FALSE(drift.error.has_value());

    const auto aligned = compared_host({"b", "bravo", true}, reference, reference);
    EXPECT_EQ(aligned.status, "aligned");
    EXPECT_EQ(aligned.drift_count, 0u);
    EXPECT_EQ(aligned.omitted_count, 0u);
    EXPECT_TRUE(aligned.items.empty());
}

} // namespace
