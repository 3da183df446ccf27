// Fleet drift previews: the hosts a preview names, and how long and how many the registry keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/fleet_drift/registry.h"

namespace {

using services::ai::fleet_drift::drift_host_ids;
using services::ai::fleet_drift::FleetDriftRegistry;
using services::ai::fleet_drift::PendingFleetDrift;

std::vector<std::string> numbered(int count) {
    std::vector<std::string> ids;
    for (int n = 1; n <= count; ++n)
        ids.push_back("host-" + std::to_string(n));
    return ids;
}

TEST(DriftHostIds, TrimsDropsBlanksRepeatsAndTheReference) {
    const std::vector<std::string> targets{"", "B", "B ", "A", " C", "\xC2\xA0" "B", "C"};
    const auto ids = drift_host_ids(" A ", targets);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->reference, "A");
    EXPECT_EQ(ids->targets, (std::vector<std::string>{"B", "C"}));
    // Case matters: "b" is another host.
    EXPECT_EQ(drift_host_ids("A", std::vector<std::string>{"B", "b"})->targets, (std::vector<std::string>{"B", "b"}));
    EXPECT_EQ(drift_host_ids("A", numbered(11))->targets.size(), 11u);
}

TEST(DriftHostIds, RefusesWhatCannotMakeARun) {
    struct Case {
        std::string reference;
        std::vector<std::string> targets;
        const char* message;
    };
    const Case cases[] = {
        {" ", {"B"}, "Choose a reference host."},
        {"A", {"", " ", "A", " A"}, "Select at least one comparison host."},
        {"A", {}, "Select at least one comparison host."},
        {"A", numbered(12), "Fleet drift supports at most 12 explicit hosts per run."},
    };
    for (const auto& c : cases) {
        const auto ids = drift_host_ids(c.reference, c.targets);
        ASSERT_FALSE(ids.has_value()) << c.message;
        EXPECT_EQ(ids.error().code, "VALIDATION");
        EXPECT_EQ(ids.error().message, c.message);
    }
}

PendingFleetDrift preview(std::string id, std::int64_t created_at) {
    return {std::move(id), "packages", {"A", "a", true}, {{"B", "b", true}}, created_at, created_at + 900};
}

bool held(FleetDriftRegistry& registry, const std::string& id, std::int64_t created_at) {
    auto taken = runtime::block_on(registry.take(id));
    if (!taken)
        return false;
    runtime::block_on(registry.park(std::move(*taken), created_at));
    return true;
}

TEST(FleetDriftRegistry, KeepsTwentyFourEvictingTheOldestAndPurgesWhatExpired) {
    FleetDriftRegistry registry;
    // Parked out of order: the oldest is the one made first, not the one parked first.
    for (int n = 24; n >= 1; --n)
        runtime::block_on(registry.park(preview("d" + std::to_string(n), 1000 + n), 1000 + n));
    runtime::block_on(registry.park(preview("d25", 1100), 1100));
    EXPECT_FALSE(runtime::block_on(registry.take("d1")).has_value());
    for (int n = 2; n <= 25; ++n)
        EXPECT_TRUE(held(registry, "d" + std::to_string(n), 1100)) << n;


    // A preview expiring at 1000 outlives a preview made at 999 and is purged by one made at 1000.
    FleetDriftRegistry expiring;
    runtime::block_on(expiring.park(preview("x", 100), 100));
    runtime::block_on(expiring.park(preview("y", 999), 999));
    EXPECT_TRUE(held(expiring, "x", 999));
    runtime::block_on(expiring.park(preview("z", 1000), 1000));
    EXPECT_FALSE(runtime::block_on(expiring.take("x")).has_value());
    EXPECT_TRUE(runtime::block_on(expiring.take("y")).has_value());
}

TEST(FleetDriftRegistry, APreviewIsTakenOnce) {
    FleetDriftRegistry registry;
    runtime::block_on(registry.park(preview("d", 10), 10));
    const auto taken = runtime::block_on(registry.take("d"));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->kind, "packages");
    EXPECT_EQ(taken->expires_at, 910);
    EXPECT_EQ(taken->targets.front().label, "b");
    EXPECT_FALSE(runtime::block_on(registry.take("d")).has_value());
}

} // namespace
