// limit_from_environment: the variable read as whole seconds, within bounds.
#include "runtime/limit_from_environment.h"

#include <cerrno>
#include <cstdlib>

namespace runtime {

namespace {

constexpr long longest_limit_seconds = 3600;

} // namespace

std::chrono::seconds limit_from_environment(const char* name, std::chrono::seconds fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // reject a good number.
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    // "90s" leaves end on the "s", so it yields the fallback rather than 90.
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > longest_limit_seconds)
        return fallback;
    return std::chrono::seconds{seconds};
}

} // namespace runtime
