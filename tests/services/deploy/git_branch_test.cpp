// The branch-name rule of git-push deployments: a table of names whose verdicts must be git's own,
// asked of `git check-ref-format --branch` in a fresh repository, and the refusal texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/run.h"
#include "services/deploy/git_branch.h"
#include "support/temp_dir.h"

namespace {

namespace git_branch = services::deploy::git_branch;

// Names a profile could hold, each a rule of git's or a near miss of one. All go to git as one
// argument, so none holds a NUL byte.
const std::vector<std::string> branch_names{
    // Plain names, and characters git leaves alone.
    "main", "feature/x", "release-1.2", "a.b", "a/b/c", "head", "HEADx", "x/HEAD", "HEAD/x", "refs/heads/x",
    "@", "@@", "a@", "a@b", "@/{", "{", "{x}", "a;b", "a|b", "a'b", "a\"b", "a$b", "a&b", "a(b)", "a<b>", "a!",
    "a#b", "a,b", "a=b", "a+b", "x.lockx", "x.lock.y",
    // Non-ASCII, and bytes that are not UTF-8.
    "\xc3\xbcmlaut", "\xe6\x97\xa5\xe6\x9c\xac", "\xff", "a\x80z",
    // Refused.
    "", "HEAD", "-", "-x", "*", "a*", "refs/heads/*", "a b", " a", "a~1", "a^", "a^{}", "a:b", "a?", "a[b", "a\\b",
    "a..b", "..", ".", "a.", "a/b.", ".a", "a/.b", "a/./b", "a/../b", "a.lock", "a/b.lock", "a.lock/b", "/a", "a/",
    "a//b", "/", "@{", "@{-1}", "a@{u}", "x@{", "\x7f", "a\x7f", "\x01", "a\tb", "a\nb", "a\rb", "\x1f",
};

TEST(GitBranchName, VerdictsAreGitsOwn) {
    test_support::TempDir repository;
    auto init = process::run_blocking({.argv = {"git", "init", "-q", repository.path().string()}});
    ASSERT_TRUE(init && init->status.success());
    int accepted = 0;
    for (const auto& name : branch_names) {
        SCOPED_TRACE("branch \"" + name + "\"");
        auto git = process::run_blocking(
            {.argv = {"git", "check-ref-format", "--branch", name}, .working_directory = repository.path()});
        ASSERT_TRUE(git.has_value()) << git.error().message;
        EXPECT_EQ(git_branch::is_valid(name), git->status.success()) << git->err;
        accepted += git->status.success() ? 1 : 0;
    }
    // Both sides of the rule are in the table.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(static_cast<int>(branch_names.size()) - accepted, 40);
}

TEST(GitBranchName, RefusalTexts) {
    EXPECT_TRUE(git_branch::check("feature/x"));
    for (const std::string name : {"-x", "-", "--force"})
        EXPECT_EQ(git_branch::check(name).error(), AppError::validation("Branch name cannot start with '-'.")) << name;
    for (const std::string& name : std::vector<std::string>{"*", "a..b", "HEAD", std::string("a\0b", 3), std::string(1, '\0')})
        EXPECT_EQ(git_branch::check(name).error(), AppError::validation("Branch name is not a valid git branch name."))
            << name;
}

} // namespace
