// The web process's JavaScript engine, tuned through the environment the web process inherits.
//
// JavaScriptCore sizes its collector by the machine's memory: from 16 GiB up it lets the page's
// heap grow to about four times what it keeps before it collects, below that by some 32 MB. A busy
// terminal keeps 50-70 MB, so on a large machine the web process grew by 100-150 MB more during a
// big output (peaks up to 446 MB against at most 341 MB with the smaller allowance) and was no
// faster for it.
// The window tells the engine at most 8 GiB.
#pragma once

#include <cstdint>
#include <optional>

namespace shell {

inline constexpr std::uint64_t engine_memory_cap_bytes = std::uint64_t{8} << 30;

// What the engine is told of the machine's memory: the machine's own, at most the cap; nothing
// when the machine's is unknown (0).
std::optional<std::uint64_t> engine_memory_bytes(std::uint64_t machine_bytes);

// Sets JSC_forceRAMSize for the web processes started from now on, unless the environment sets it
// already. Runs before any other thread of the process, as it changes the environment.
void prepare_web_engine_environment();

} // namespace shell
