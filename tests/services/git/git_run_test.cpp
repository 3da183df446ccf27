// The git runner: its safety settings and explicit environment against real repositories and a
// stand-in git; run_git's cap on git's output, the status and messages of its end, and a killed
// git's process group.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "process/proc_table.h"
#include "services/git/git_run.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using services::git::run_git;
using services::git::run_git_output;

constexpr std::size_t one_mib = 1024 * 1024;

// A folder whose "git" is the given /bin/sh script, put first on PATH for the test's lifetime.
class FakeGit {
public:
    explicit FakeGit(const std::string& script) : m_path("PATH", (m_bin.path().string() + ":" + std::getenv("PATH"))) {
        const auto program = m_bin.path() / "git";
        test_support::write_file(program, "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

private:
    test_support::TempDir m_bin;
    test_support::ScopedEnv m_path;
};

TEST(RunGitTest, KeepsTheCapOfEachStreamAndReportsHowGitEnded) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<int> code;
        std::size_t out_bytes;
        bool out_truncated;
        std::string err;
    } cases[] = {
        {"5 MB of output and success", "head -c 5000000 /dev/zero | tr '\\0' x", 0, one_mib, true, ""},
        {"5 MB on both streams and a failure",
         "head -c 5000000 /dev/zero | tr '\\0' x; head -c 5000000 /dev/zero | tr '\\0' y >&2; exit 3", 3, one_mib, true,
         std::string(one_mib, 'y')},
        {"a small answer", "echo \"$@\"", 0, 15, false, ""},
    };
    test_support::TempDir folder;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakeGit fake(item.script);
        auto output = run_git_output(folder.path(), {"status", "--short"});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_EQ(output->status.code, item.code);
        EXPECT_EQ(output->out.size(), item.out_bytes);
        EXPECT_EQ(output->out_truncated, item.out_truncated);
        EXPECT_EQ(output->err, item.err);
    }
}

TEST(RunGitTest, GivesTheOutputOnSuccessAndGitsMessageOtherwise) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<std::string> out;
        std::string message;
    } cases[] = {
        {"success, untrimmed, invalid bytes replaced", "printf ' a\\377b \\n'",
         " a\xEF\xBF\xBD"
         "b \n",
         ""},
        {"a failure with its trimmed error", "echo out; printf '  fatal: bad\\n\\n' >&2; exit 128", std::nullopt,
         "git rev-list --left-right main@{u}...HEAD failed: fatal: bad"},
        {"a failure without error text", "echo out; exit 1", std::nullopt,
         "git rev-list --left-right main@{u}...HEAD failed: no output"},
        {"a signal", "kill -TERM $$", std::nullopt, "git rev-list --left-right main@{u}...HEAD failed: no output"},
    };
    test_support::TempDir folder;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakeGit fake(item.script);
        auto out = run_git(folder.path(), {"rev-list", "--left-right", "main@{u}...HEAD"});
        if (item.out) {
            ASSERT_TRUE(out.has_value()) << out.error().message;
            EXPECT_EQ(*out, *item.out);
            continue;
        }
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().code, std::string("VALIDATION"));
        EXPECT_EQ(out.error().message, item.message);
    }
}

TEST(RunGitTest, GitThatCannotStartIsASetupErrorWithAWarning) {
    test_support::TempDir bin;
    test_support::TempDir folder;
    struct Case {
        const char* name;
        std::string path;
        std::filesystem::path folder;
    } cases[] = {
        {"no git on PATH", bin.path().string(), folder.path()},
        {"a folder that cannot be entered", std::getenv("PATH"), folder.path() / "missing"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test_support::ScopedEnv path("PATH", item.path);
        test_support::LogCapture log;
        auto out = run_git(item.folder, {"status"});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().code, std::string("SETUP"));
        EXPECT_EQ(out.error().message, "Git is not available on PATH.");
        EXPECT_EQ(log.count("failed to launch git"), 1u);
    }
}

// A git killed by a signal while a helper it started still runs and holds its output open: the
// helper goes with it, and the call returns at once instead of waiting for the helper.
TEST(RunGitTest, KilledGitLeavesNoProcessOfItsGroup) {
    test_support::TempDir folder;
    const auto pids = folder.path() / "pids";
    FakeGit fake("sleep 30 & echo \"$$ $!\" > '" + pids.string() + "'; kill -KILL $$");
    const auto started = std::chrono::steady_clock::now();
    auto out = run_git(folder.path(), {"push"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "git push failed: no output");

    pid_t group = 0;
    pid_t helper = 0;
    std::istringstream(test_support::read_file(pids)) >> group >> helper;
    ASSERT_GT(group, 0);
    ASSERT_GT(helper, 0);
    // The helper, now a child of init, may take a moment to be reaped there.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process_test::live_members(group) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(process_test::live_members(group), 0u);
    const auto entry = process_test::proc_entry(helper);
    EXPECT_TRUE(!entry || entry->state == 'Z' || entry->group != group);
}

} // namespace
