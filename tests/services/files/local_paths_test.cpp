// The local path rules every endpoint shares: the home folder, typed paths and single names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "services/files/local_paths.h"
#include "support/scoped_env.h"

namespace {

using services::files::resolve_local_path;
using services::files::sanitize_entry_name;

using test_support::ScopedEnv;

// Each typed path is resolved against a HOME fixed for the test and compared as an exact string,
// so an unwanted normalisation fails just as a wrong folder does.
TEST(ResolveLocalPath, TypedPathsBecomeAbsolute) {
    ScopedEnv home("HOME", "/home/tester");
    struct Case {
        std::string typed;
        std::optional<std::string> expected; // nullopt: refused
    };
    // Trimming comes first and covers Unicode blanks such as U+3000 and U+00A0, while blanks
    // inside a path stay. Only a lone tilde stands for home: "~/docs" is joined to it like any
    // relative path, and ".." is left in place. The explicit length 8 keeps the NUL in the string;
    // without it the literal would end at "/tmp/a" and be accepted.
    const Case cases[] = {
        {"", "/home/tester"},
        {"   ", "/home/tester"},
        {"~", "/home/tester"},
        {" ~ ", "/home/tester"},
        {" /tmp ", "/tmp"},
        {"\u3000/tmp/a b\u00a0", "/tmp/a b"},
        {"docs", "/home/tester/docs"},
        {"~/docs", "/home/tester/~/docs"},
        {"/a/../b/.", "/a/../b/."},
        {std::string("/tmp/a\0b", 8), std::nullopt},
        {std::string("\0", 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto resolved = resolve_local_path(c.typed);
        if (!c.expected) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), AppError::validation("That path is not allowed."));
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error().message;
        EXPECT_EQ(resolved->string(), *c.expected);
    }
}

TEST(ResolveLocalPath, HomeFallsBackToUserProfileThenRoot) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::string expected_home;
    };
    // An empty variable counts as missing, so {"", "/profile"} gives the same result as {nullopt,
    // "/profile"}.
    const Case cases[] = {
        {"/home/a", "/profile", "/home/a"},     {"", "/profile", "/profile"},
        {std::nullopt, "/profile", "/profile"}, {std::nullopt, "", "/"},
        {std::nullopt, std::nullopt, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_home);
        // Both overrides live inside the loop body, so they are destroyed before the next case
        // sets its own pair.
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", c.profile);
        EXPECT_EQ(services::files::home_dir().string(), c.expected_home);
        EXPECT_EQ(resolve_local_path("").value().string(), c.expected_home);
        // Root already ends in a slash, so plain joining would expect "//docs".
        EXPECT_EQ(resolve_local_path("docs").value().string(),
                  c.expected_home == "/" ? "/docs" : c.expected_home + "/docs");
    }
}

TEST(SanitizeEntryName, KeepsOnePlainTrimmedComponent) {
    struct Case {
        std::string name;
        std::optional<std::string> expected; // nullopt: refused
    };
    // Only the exact names "." and ".." are refused, which is why "..." passes. " .. " shows that
    // the check runs on the trimmed name. A backslash is refused although Linux allows it in file
    // names.
    const Case cases[] = {
        {" report.txt ", "report.txt"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"a b", "a b"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {" .. ", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clean = sanitize_entry_name(c.name);
        if (!c.expected) {
            ASSERT_FALSE(clean);
            EXPECT_EQ(clean.error(), AppError::validation("That file name is not allowed."));
            continue;
        }
        ASSERT_TRUE(clean);
        EXPECT_EQ(*clean, *c.expected);
    }
}

TEST(IoError, IsSetupWithTheSystemsTextAndNumber) {
    // ENOENT is 2 on Linux, and both the text and the number end up in the message.
    EXPECT_EQ(services::files::io_error("Could not read a folder", ENOENT),
              AppError::setup("Could not read a folder: No such file or directory (os error 2)"));
}

} // namespace
