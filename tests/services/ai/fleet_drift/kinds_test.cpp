// The fleet drift kinds: their names, probes and data boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "services/ai/fleet_drift/kinds.h"

namespace {

using services::ai::fleet_drift::find_kind;
using services::ai::fleet_drift::normalize_kind;

TEST(DriftKinds, ProbesAreTheFixedTexts) {
    struct Case {
        const char* kind;
        std::size_t bytes;
        std::size_t line_feeds;
    };
    // The system probe is four lines without a line feed at its end; the others are one line each.
    for (const Case c : {Case{"system", 309, 3}, Case{"services", 266, 0}, Case{"config", 342, 0},
                         Case{"packages", 443, 0}}) {
        const auto* kind = find_kind(c.kind);
        ASSERT_NE(kind, nullptr) << c.kind;
        ASSERT_TRUE(kind->probe.has_value()) << c.kind;
        EXPECT_EQ(kind->probe->size(), c.bytes) << c.kind;
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(*kind->probe, '\n')), c.line_feeds) << c.kind;
    }
    // "\t" and "\n" reach the remote tools as a backslash and a letter.
    EXPECT_NE(find_kind("packages")->probe->find("${binary:Package}\\t${Version}\\n"), std::string_view::npos);
    ASSERT_NE(find_kind("deployment"), nullptr);
    EXPECT_FALSE(find_kind("deployment")->probe.has_value());
    EXPECT_EQ(find_kind("packages")->data_boundary, "Up to 1,000 package names and versions; no repository credentials.");
}

TEST(DriftKinds, NormalizeTrimsButKeepsLetterCase) {
    EXPECT_EQ(normalize_kind(" packages "), "packages");
    EXPECT_EQ(normalize_kind("\xC2\xA0" "deployment\t"), "deployment");
    for (const std::string_view refused : {"Packages", "", " ", "package", "systemd"}) {
        const auto kind = normalize_kind(refused);
        ASSERT_FALSE(kind.has_value()) << refused;
        EXPECT_EQ(kind.error().message, "Unsupported fleet drift category.");
    }
}

} // namespace
