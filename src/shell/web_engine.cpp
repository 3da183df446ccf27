/*
 * Tells JavaScriptCore through an environment variable how much memory the machine has, up to a
 * cap. The size comes from sysconf, goes through engine_memory_bytes() and is written as a decimal
 * byte count; if it cannot be read, the variable is left alone.
 */
#include "shell/web_engine.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace shell {

namespace {

constexpr const char* engine_memory_variable = "JSC_forceRAMSize";

std::uint64_t machine_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

} // namespace

std::optional<std::uint64_t> engine_memory_bytes(std::uint64_t machine_bytes) {
    if (machine_bytes == 0)
        return std::nullopt;
    // A 32 GiB machine gives 8589934592, a 4 GiB one its own 4294967296.
    return std::min(machine_bytes, engine_memory_cap_bytes);
}

void prepare_web_engine_environment() {
    // A value the environment sets already stays (no overwrite).
    if (const auto bytes = engine_memory_bytes(machine_memory_bytes()))
        setenv(engine_memory_variable, std::to_string(*bytes).c_str(), 0);
}

} // namespace shell
