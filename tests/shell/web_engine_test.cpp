// What the web process's JavaScript engine is told of the machine's memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/web_engine.h"

namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(EngineMemory, TheMachinesOwnUpToTheCap) {
    struct Case {
        std::uint64_t machine;
        std::optional<std::uint64_t> told;
    };
    // A size of 0 stands for unknown memory and yields no value. One page above the cap, 8 GiB +
    // 4096, already comes back as 8 GiB.
    const Case cases[] = {
        {0, std::nullopt},
        {4 * gib, 4 * gib},
        {8 * gib, 8 * gib},
        {8 * gib + 4096, 8 * gib},
        {64 * gib, 8 * gib},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::engine_memory_bytes(c.machine), c.told) << c.machine;
}

TEST(EngineMemory, TheEnvironmentTellsTheEngineUnlessItAlreadyDoes) {
    // A value inherited from the caller's environment would be kept, and the test would then not
    // see the computed one.
    unsetenv("JSC_forceRAMSize");
    shell::prepare_web_engine_environment();
    const char* told = std::getenv("JSC_forceRAMSize");
    ASSERT_NE(told, nullptr);
    const std::uint64_t bytes = std::stoull(told);
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, shell::engine_memory_cap_bytes);

    setenv("JSC_forceRAMSize", "123456789", 1);
    shell::prepare_web_engine_environment();
    EXPECT_STREQ(std::getenv("JSC_forceRAMSize"), "123456789");
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // fake size.
    unsetenv("JSC_forceRAMSize");
}

} // namespace
