// git as verified changes run it, against real repositories: what it gives back (the kept output,
// the digest of all of it, standard output apart), that nothing the repository or this process's
// environment names takes part, and the limit that kills a stalled git with its group.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/verified_change/git_runner.h"
#include "support/files.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/scripted_mcp_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace services::ai::verified_change;
using test_support::git;

Result<GitResult> verified_git(const std::filesystem::path& tree, std::vector<std::string> args,
                               std::optional<std::string> input = std::nullopt,
                               std::chrono::milliseconds limit = git_limit) {
    return runtime::block_on(run_git(tree, std::move(args), std::move(input), limit));
}

// An executable /bin/sh script that appends its name to the marker file.
std::filesystem::path marker_script(const std::filesystem::path& path, const std::filesystem::path& marker) {
    test_support::write_file(path, "#!/bin/sh\necho " + path.filename().string() + " >> '" + marker.string() + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A repository with README.md and a.txt committed, HOME an empty folder, and the patch `git diff`
// writes for an edit of README.md.
class VerifiedGitRunnerTest : public test_support::GitTest {
protected:
    VerifiedGitRunnerTest() : m_repository(root() / "repo") {
        test_support::make_repository(m_repository);
        test_support::write_file(m_repository / "README.md", "hello\n");
        test_support::write_file(m_repository / "a.txt", "one\n");
        git(m_repository, {"add", "-A"});
        git(m_repository, {"commit", "-q", "-m", "first"});
        test_support::write_file(m_repository / "README.md", "hello, reviewed\n");
        m_patch = git(m_repository, {"diff"});
        git(m_repository, {"checkout", "-q", "--", "README.md"});
    }

    const std::filesystem::path& repository() const { return m_repository; }
    const std::string& patch() const { return m_patch; }

private:
    test_support::TempDir m_home_folder;
    test_support::ScopedEnv m_home{"HOME", m_home_folder.path().string()};
    std::filesystem::path m_repository;
    std::string m_patch;
};

TEST_F(VerifiedGitRunnerTest, GivesTheKeptOutputTheDigestOfAllOfItAndStandardOutputApart) {
    test_support::write_file(repository() / "config.txt", "password=hunter22\n");
    // More than the process layer keeps of a stream unless told otherwise (1 MiB).
    std::string long_text;
    for (int index = 0; index < 600'000; ++index)
        long_text += "\u00e9";
    test_support::write_file(repository() / "long.txt", long_text);
    git(repository(), {"add", "config.txt", "long.txt"});
    git(repository(), {"commit", "-q", "-m", "more"});

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        // Written to a.txt before the run.
        std::string a_txt;
        std::string output;
        // What git printed, standard output then standard error.
        std::string printed;
        std::string stdout_text;
        std::optional<std::int32_t> exit_code;
    } cases[] = {
        {"nothing printed", {"status", "--porcelain"}, std::nullopt, "one\n", "", "", "", 0},
        {"the patch on standard input", {"apply", "--check", "-"}, patch(), "one\n", "", "", "", 0},
        {"a secret: the marker shown, the secret hashed",
         {"show", "HEAD:config.txt"},
         std::nullopt,
         "one\n",
         "[redacted:ssh_password]",
         "password=hunter22\n",
         "password=hunter22\n",
         0},
        {"1.2 MB of two-byte characters: 16,000 of them kept, all of them hashed",
         {"show", "HEAD:long.txt"},
         std::nullopt,
         "one\n",
         long_text.substr(0, 32'000),
         long_text,
         long_text,
         0},
        {"standard error after standard output",
         {"ls-files", "--error-unmatch", "README.md", "nope.txt"},
         std::nullopt,
         "one\n",
         "README.md\nerror: pathspec 'nope.txt' did not match any file(s) known to git\nDid you forget to 'git add'?",
         "README.md\nerror: pathspec 'nope.txt' did not match any file(s) known to git\nDid you forget to 'git add'?\n",
         "README.md\n",
         1},
        {"whitespace errors",
         {"diff", "--check"},
         std::nullopt,
         "one\ntwo \n",
         "a.txt:2: trailing whitespace.\n+two",
         "a.txt:2: trailing whitespace.\n+two \n",
         "a.txt:2: trailing whitespace.\n+two \n",
         2},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test_support::write_file(repository() / "a.txt", item.a_txt);
        const auto result = verified_git(repository(), item.args, item.input);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->output, item.output);
        EXPECT_EQ(result->output_hash, sha256_hex(item.printed));
        EXPECT_EQ(result->stdout_text, item.stdout_text);
        EXPECT_EQ(result->exit_code, item.exit_code);
        EXPECT_EQ(result->success, item.exit_code == 0);
    }
}

// Hooks in the repository and in the shared temporary directory, a file-system monitor and an
// external diff program each leave a mark when they run; GIT_DIR and GIT_WORK_TREE of another
// repository are set in this process. Through the runner git reads, checks, applies, stages,
// commits and switches branches in the repository alone, and nothing leaves a mark.
TEST_F(VerifiedGitRunnerTest, NothingTheRepositoryOrThisProcessNamesTakesPart) {
    const auto marker = root() / "marker";
    const auto scripts = root() / "scripts";
    test_support::TempDir temporary;
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    for (const char* hook : {"pre-commit", "post-index-change", "post-checkout"}) {
        marker_script(repository() / ".git" / "hooks" / hook, marker);
        marker_script(temporary.path() / "harbrek-disabled-git-hooks" / hook, marker);
    }
    git(repository(), {"config", "core.fsmonitor", marker_script(scripts / "fsmonitor", marker).string()});
    git(repository(), {"config", "diff.external", marker_script(scripts / "external-diff", marker).string()});
    const auto other = test_support::make_repository(root() / "other", 1);
    const std::string other_head = git(other, {"rev-parse", "HEAD"});

    test_support::write_file(repository() / "a.txt", "two\n");
    git(repository(), {"diff"});
    git(repository(), {"checkout", "-q", "--", "a.txt"});
    const std::string plain_marks = test_support::read_file(marker);
    for (const char* mark : {"fsmonitor", "external-diff", "post-checkout"})
        EXPECT_NE(plain_marks.find(mark), std::string::npos) << "the fixture runs " << mark;
    std::filesystem::remove(marker);

    std::filesystem::create_directories(repository() / "sub");
    std::filesystem::last_write_time(repository() / "README.md", std::filesystem::file_time_type::clock::now());
    {
        test_support::ScopedEnv git_dir("GIT_DIR", (other / ".git").string());
        test_support::ScopedEnv work_tree("GIT_WORK_TREE", other.string());
        struct Step {
            const char* name;
            std::vector<std::string> args;
            std::optional<std::string> input;
        } steps[] = {
            {"status", {"status", "--porcelain"}, std::nullopt},
            {"apply check", {"apply", "--check", "--whitespace=error-all", "--recount", "-"}, patch()},
            {"apply", {"apply", "--whitespace=error-all", "--recount", "-"}, patch()},
            {"add", {"add", "README.md"}, std::nullopt},
            {"commit",
             {"-c", "user.name=Git Test", "-c", "user.email=git@test.invalid", "commit", "-q", "-m", "reviewed"},
             std::nullopt},
            {"new branch", {"checkout", "-q", "-b", "reviewed"}, std::nullopt},
        };
        const auto top = verified_git(repository() / "sub", {"rev-parse", "--show-toplevel"});
        ASSERT_TRUE(top.has_value()) << top.error().message;
        EXPECT_EQ(top->stdout_text, std::filesystem::canonical(repository()).string() + "\n");
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            const auto result = verified_git(repository(), step.args, step.input);
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_TRUE(result->success) << result->output;
        }
        test_support::write_file(repository() / "a.txt", "two\n");
        const auto diff = verified_git(repository(), {"diff"});
        ASSERT_TRUE(diff.has_value()) << diff.error().message;
        EXPECT_NE(diff->output.find("-one\n+two"), std::string::npos) << "git's own diff: " << diff->output;
    }

    EXPECT_FALSE(std::filesystem::exists(marker)) << test_support::read_file(marker);
    EXPECT_EQ(git(repository(), {"log", "-1", "--format=%s"}), "reviewed\n");
    EXPECT_EQ(test_support::read_file(repository() / "README.md"), "hello, reviewed\n");
    EXPECT_EQ(git(other, {"rev-parse", "HEAD"}), other_head);
    EXPECT_EQ(git(other, {"status", "--porcelain"}), "");
}

// A git first on PATH that stalls: at the limit the call ends with the limit's message, whatever
// limit was given, and nothing of git's group is left.
TEST_F(VerifiedGitRunnerTest, AStalledGitIsKilledWithItsGroupAtTheLimit) {
    test_support::ReapOrphans reaper;
    test_support::TempDir bin;
    const auto pid_file = bin.path() / "pid";
    test_support::write_file(bin.path() / "git",
                             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nsleep 60 &\nsleep 60\n");
    std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
    test_support::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    const auto started = std::chrono::steady_clock::now();
    const auto result = verified_git(repository(), {"diff", "--check"}, std::nullopt, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "CANCELLED");
    EXPECT_EQ(result.error().message, "Git verification exceeded the 30 second limit.");
    const int group = std::atoi(test_support::read_file(pid_file).c_str());
    ASSERT_GT(group, 0);
    EXPECT_FALSE(test_support::process_group_exists(group));
}

TEST_F(VerifiedGitRunnerTest, AGitThatCannotStartIsASetupError) {
    test_support::TempDir empty_bin;
    struct Case {
        const char* name;
        std::string path;
        std::filesystem::path tree;
    } cases[] = {
        {"the work tree is gone", std::getenv("PATH"), repository() / "missing"},
        {"no git on PATH", empty_bin.path().string(), repository()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test_support::ScopedEnv path("PATH", item.path);
        const auto result = verified_git(item.tree, {"status"});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "SETUP");
        EXPECT_EQ(result.error().message, "Could not start Git verification: No such file or directory (os error 2)");
    }
}

} // namespace
