// Time limits that an environment variable may set instead, as tests do to wait less.
#pragma once

#include <chrono>

namespace runtime {

// The whole number of seconds (1 to 3600) in the environment variable `name`; `fallback` when it is
// unset, empty or anything else. Read it before threads that could change the environment start
// (a service's construction, a function-local static).
std::chrono::seconds limit_from_environment(const char* name, std::chrono::seconds fallback);

} // namespace runtime
