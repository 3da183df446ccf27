// What a test needs from the machine (programs on PATH, root, a built page) and what happens when
// it is missing: on a developer's machine the test skips naming it; under CI=true, where
// scripts/install-deps.sh has installed everything and the suite runs as root, it fails naming it,
// so that a green CI run means every test ran.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace test_support {

// True when the environment variable CI is "true".
bool in_ci();
// The programs not found as executables on PATH, joined with ", "; empty when every one is there.
std::string missing_programs(std::initializer_list<std::string_view> programs);

} // namespace test_support

// Ends the test unless `present`: a skip naming `what` outside CI, a failure naming it under
// CI=true. For a test body, SetUp or a void helper.
#define HARBREK_NEEDS(present, what)                                                                                   \
    do {                                                                                                               \
        if (present)                                                                                                   \
            break;                                                                                                     \
        if (::test_support::in_ci())                                                                                   \
            GTEST_FAIL() << "missing under CI=true: " << (what);                                                       \
        GTEST_SKIP() << "missing: " << (what);                                                                         \
    } while (false)

// HARBREK_NEEDS for programs on PATH, naming those that are not there.
#define HARBREK_NEEDS_PROGRAMS(...)                                                                                    \
    do {                                                                                                               \
        const std::string harbrek_missing_programs_ = ::test_support::missing_programs({__VA_ARGS__});                 \
        HARBREK_NEEDS(harbrek_missing_programs_.empty(), harbrek_missing_programs_ + " (not found on PATH)");          \
    } while (false)
