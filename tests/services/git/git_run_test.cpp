// The git runner: its safety settings and explicit environment against real repositories and a
// stand-in git; run_git's cap on git's output, the status and messages of its end, and a killed
// git's process group.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/proc_table.h"
#include "process/run.h"
#include "services/git/git_run.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using services::git::run_git;
using services::git::run_git_output;

// The cap the cases expect on each stream: 5,000,000 bytes written come back as 1,048,576 bytes.
constexpr std::size_t one_mib = 1024 * 1024;

// A folder whose "git" is the given /bin/sh script, put first on PATH for the test's lifetime.
class FakeGit {
public:
    // The original PATH stays behind the new folder, so the script still finds head, tr and sleep.
    // PATH must be set when this runs, since a null pointer cannot be appended to a string.
    explicit FakeGit(const std::string& script) : m_path("PATH", (m_bin.path().string() + ":" + std::getenv("PATH"))) {
        const auto program = m_bin.path() / "git";
        test_support::write_file(program, "#!/bin/sh\n" + script + "\n");
        // Without the execute permission the PATH search would pass over this file and go on to a
        // real git.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

private:
    // Declared before m_path because the PATH value is built from this folder's path. Destruction
    // runs in reverse, so the PATH override ends before the folder goes.
    test_support::TempDir m_bin;
    test_support::ScopedEnv m_path;
};

// Each script stands for one way git can end. The runner's arguments reach it as "$@", and the
// third case echoes them to show that nothing was added: "status --short" and a line feed make 15
// bytes.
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
        // Made anew in each pass and destroyed at its end, so the fakes never stack up on PATH.
        FakeGit fake(item.script);
        auto output = run_git_output(folder.path(), {"status", "--short"});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        // The codes also show that output past the cap is still read. A pipeline's status is that
        // of its last command, so tr must be able to write all 5 MB for the first case to end with
        // 0.
        EXPECT_EQ(output->status.code, item.code);
        EXPECT_EQ(output->out.size(), item.out_bytes);
        EXPECT_EQ(output->out_truncated, item.out_truncated);
        // Comparing the text rather than its size proves that the two streams are kept apart:
        // stderr holds only y, up to its own cap.
        EXPECT_EQ(output->err, item.err);
    }
}

// Runs the same rev-list call against four scripts. A success gives stdout, while a non-zero exit
// and a signal both give an error built from the arguments and the trimmed stderr.
TEST(RunGitTest, GivesTheOutputOnSuccessAndGitsMessageOtherwise) {
    struct Case {
        const char* name;
        const char* script;
        // Set when the call should succeed, nullopt when it should fail with the message below.
        // The expected text of the first case is split into two literals because the letter b is a
        // hex digit: written together, \xBD and b would be read as one escape.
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
            // Leading space and final line feed survive, and the lone byte 0xFF (octal 377) has
            // become U+FFFD, which is EF BF BD in UTF-8.
            EXPECT_EQ(*out, *item.out);
            continue;
        }
        ASSERT_FALSE(out.has_value());
        // VALIDATION marks a git that ran and failed; one that could not be started gives SETUP,
        // as the next test shows.
        EXPECT_EQ(out.error().code, std::string("VALIDATION"));
        // What the script wrote to stdout does not appear here. With nothing on stderr the text is
        // "no output", and neither the exit code nor the signal is named.
        EXPECT_EQ(out.error().message, item.message);
    }
}

// Two different causes, a program that is not found and a working folder that does not exist, must
// end in the same error and the same single warning.
TEST(RunGitTest, GitThatCannotStartIsASetupErrorWithAWarning) {
    // Stays empty: used as the whole of PATH, it leaves no git to be found.
    test_support::TempDir bin;
    test_support::TempDir folder;
    struct Case {
        const char* name;
        // The full value PATH gets for the case. The second case copies the current PATH before
        // the loop changes it, so there only the folder is at fault.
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
        // Exactly one warning per failed start; the capture is new in each pass, so the cases do
        // not add up.
        EXPECT_EQ(log.count("failed to launch git"), 1u);
    }
}

// A git killed by a signal while a helper it started still runs and holds its output open: the
// helper goes with it, and the call returns at once instead of waiting for the helper.
TEST(RunGitTest, KilledGitLeavesNoProcessOfItsGroup) {
    test_support::TempDir folder;
    const auto pids = folder.path() / "pids";
    // The shell writes its own pid ($$) and that of the sleep ($!) before it kills itself with a
    // signal it cannot catch. The sleep inherits stdout and stderr, so a reader waiting for end of
    // file would be held for 30 seconds.
    FakeGit fake("sleep 30 & echo \"$$ $!\" > '" + pids.string() + "'; kill -KILL $$");
    const auto started = std::chrono::steady_clock::now();
    auto out = run_git(folder.path(), {"push"});
    // Far below the helper's 30 seconds, so waiting for it cannot pass, yet wide enough for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "git push failed: no output");

    // The shell's pid serves as the group id, which holds because the runner starts git as the
    // leader of its own process group.
    pid_t group = 0;
    pid_t helper = 0;
    std::istringstream(test_support::read_file(pids)) >> group >> helper;
    // Both stay 0 if the script never wrote its pids, and the checks below would then say nothing
    // about the real processes.
    ASSERT_GT(group, 0);
    ASSERT_GT(helper, 0);
    // The helper, now a child of init, may take a moment to be reaped there.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process_test::live_members(group) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(process_test::live_members(group), 0u);
    const auto entry = process_test::proc_entry(helper);
    // Three outcomes count as gone: no entry, a zombie waiting to be reaped, or a pid that now
    // belongs to a process of another group.
    EXPECT_TRUE(!entry || entry->state == 'Z' || entry->group != group);
}

// Runs git directly (not through the runner) and fails the test when it does not succeed.
void plain_git(const std::filesystem::path& folder, std::vector<std::string> args) {
    // Git takes these options only before the subcommand, so they go in front: {"add", "-A"}
    // becomes git -C folder -c ... add -A. The identity given with -c lasts for one call and is
    // not saved in the repository.
    args.insert(args.begin(),
                {"git", "-C", folder.string(), "-c", "user.name=Git Test", "-c", "user.email=git@test.invalid"});
    auto output = process::run_blocking({.argv = args});
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(output.has_value()) << output.error().message;
    ASSERT_TRUE(output->status.success()) << output->err;
}

// An executable /bin/sh script that appends its name to the marker file.
std::filesystem::path marking_program(const std::filesystem::path& folder, const std::string& name,
                                      const std::filesystem::path& marker) {
    const auto program = folder / name;
    // Appending lets several programs share one marker, which then lists them in the order they
    // ran. The script ends with echo's status, so as a hook it does not block the commit.
    test_support::write_file(program, "#!/bin/sh\necho " + name + " >> '" + marker.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

// Author and committer for commits made through the runner, as the test repository has no identity
// in its configuration.
const std::vector<std::string> test_identity{"GIT_AUTHOR_NAME=Git Test", "GIT_AUTHOR_EMAIL=git@test.invalid",
                                             "GIT_COMMITTER_NAME=Git Test", "GIT_COMMITTER_EMAIL=git@test.invalid"};

// A repository whose hook, file-system monitor and external diff program each leave a mark: none
// runs through the runner, except the hooks when the caller asks for them. Plain git runs them all.
// The same hook in a "harbrek-disabled-git-hooks" folder of the shared temporary directory, which
// anyone can create, does not run either.
TEST(GitRunnerTest, ProgramsTheRepositoryNamesRunOnlyWhenAsked) {
    // Order matters in the setup: the first commit comes before the hook is installed, so it
    // leaves no mark.
    test_support::TempDir folder;
    const auto repository = folder.path() / "repo";
    const auto marker = folder.path() / "marker";
    std::filesystem::create_directories(repository);
    plain_git(repository, {"init", "-q", "-b", "main"});
    test_support::write_file(repository / "file.txt", "one\n");
    plain_git(repository, {"add", "-A"});
    plain_git(repository, {"commit", "-q", "-m", "first"});
    const auto hook = marking_program(folder.path(), "pre-commit", marker);
    // The copy keeps the execute permission, which git requires before it runs a hook.
    std::filesystem::copy_file(hook, repository / ".git" / "hooks" / "pre-commit");
    test_support::TempDir temporary;
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    std::filesystem::create_directories(temporary.path() / "harbrek-disabled-git-hooks");
    std::filesystem::copy_file(hook, temporary.path() / "harbrek-disabled-git-hooks" / "pre-commit");
    plain_git(repository, {"config", "core.fsmonitor", marking_program(folder.path(), "fsmonitor", marker).string()});
    plain_git(repository,
              {"config", "diff.external", marking_program(folder.path(), "external-diff", marker).string()});
    // Changed but never staged, so there is a difference for diff to show.
    test_support::write_file(repository / "file.txt", "two\n");

    auto plain = process::run_blocking({.argv = {"git", "-C", repository.string(), "diff"}});
    ASSERT_TRUE(plain.has_value());
    // The control run: it proves that the monitor and the diff program really work here, so an
    // empty marker later means they were held back. No pre-commit line appears because a diff runs
    // no hooks.
    EXPECT_EQ(test_support::read_file(marker), "fsmonitor\nexternal-diff\n") << "the fixture runs nothing";
    std::filesystem::remove(marker);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        services::git::Hooks hooks;
        // The marker's exact content after the call. The last case expects the hook alone, so
        // asking for hooks does not bring back the file-system monitor.
        std::string marks;
    } cases[] = {
        {"a diff", {"diff"}, services::git::Hooks::Off, ""},
        {"a status", {"status", "--short"}, services::git::Hooks::Off, ""},
        {"a commit", {"commit", "-q", "--allow-empty", "-m", "second"}, services::git::Hooks::Off, ""},
        {"a commit with the repository's hooks",
         {"commit", "-q", "--allow-empty", "-m", "third"},
         services::git::Hooks::Repository,
         "pre-commit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is staged, so the commits need --allow-empty, and the edit to file.txt stays
        // uncommitted for the diff after the loop.
        auto output = services::git::run_blocking(
            {.args = c.args, .folder = repository, .hooks = c.hooks, .extra_environment = test_identity});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_TRUE(output->status.success()) << output->err;
        EXPECT_EQ(test_support::read_file(marker), c.marks);
        // Each case must start without a marker, or the appended lines of one would show up in the
        // next.
        std::filesystem::remove(marker);
    }
    auto diff = services::git::run_blocking({.args = {"diff"}, .folder = repository});
    ASSERT_TRUE(diff.has_value());
    // An empty marker alone could also come from a diff that printed nothing, so the built-in
    // output is checked too.
    EXPECT_NE(diff->out.find("-one\n+two\n"), std::string::npos) << "git's own diff: " << diff->out;
}

// Neither an askpass program (from this process's environment or the user's configuration) nor
// the terminal is asked: git fails at once where it would have prompted.
TEST(GitRunnerTest, GitNeverPrompts) {
    test_support::TempDir folder;
    const auto marker = folder.path() / "marker";
    const auto askpass = marking_program(folder.path(), "askpass", marker);
    const auto global = folder.path() / "gitconfig";
    // Sets the askpass program the way a user's own configuration would, as a third source beside
    // the two variables below.
    test_support::write_file(global, "[core]\n\taskPass = " + askpass.string() + "\n");
    test_support::ScopedEnv global_config("GIT_CONFIG_GLOBAL", global.string());
    test_support::ScopedEnv git_askpass("GIT_ASKPASS", askpass.string());
    test_support::ScopedEnv ssh_askpass("SSH_ASKPASS", askpass.string());
    test_support::ScopedEnv display("DISPLAY", ":0");

    for (const auto environment : {services::git::Environment::Minimal, services::git::Environment::User}) {
        SCOPED_TRACE(environment == services::git::Environment::User ? "as the user" : "minimal");
        const auto started = std::chrono::steady_clock::now();
        // With a host but no user name or password on its input, credential fill has to ask for
        // them. The limit keeps a git that does wait from hanging the test.
        auto output = services::git::run_blocking(
            {.args = {"credential", "fill"},
             .environment = environment,
             .options = {.input = "protocol=https\nhost=example.invalid\n\n", .limit = 20s}});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        // Git ended by itself and was not stopped by the 20 second limit.
        EXPECT_EQ(output->ended, process::Ended::Exited);
        EXPECT_FALSE(output->status.success());
        EXPECT_NE(output->err.find("terminal prompts disabled"), std::string::npos) << output->err;
        EXPECT_EQ(test_support::read_file(marker), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

// git sees the variables the runner copies and sets, the caller's additions, and nothing else of
// this process's environment.
TEST(GitRunnerTest, TheEnvironmentIsTheExplicitOne) {
    // /proc/$$/environ holds what the shell was started with, so variables the shell sets for
    // itself do not show. Its entries are separated by NUL, which tr turns into lines.
    FakeGit fake("tr '\\0' '\\n' < /proc/$$/environ");
    test_support::TempDir temporary;
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    // GIT_DIR, GIT_ASKPASS and HARBREK_UNRELATED must reach git in neither mode; TMPDIR and
    // GIT_AUTHOR_NAME are expected only in the User one.
    test_support::ScopedEnv git_dir("GIT_DIR", "/elsewhere/.git");
    test_support::ScopedEnv askpass("GIT_ASKPASS", "/bin/false");
    test_support::ScopedEnv unrelated("HARBREK_UNRELATED", "1");
    test_support::ScopedEnv author("GIT_AUTHOR_NAME", "Someone");
    // /dev/null is not a folder, so git can find no hook beneath it.
    const std::string hooks = "/dev/null";
    EXPECT_EQ(services::git::disabled_hooks_path(), hooks);

    for (const auto environment : {services::git::Environment::Minimal, services::git::Environment::User}) {
        const bool as_user = environment == services::git::Environment::User;
        SCOPED_TRACE(as_user ? "as the user" : "minimal");
        auto output = services::git::run_blocking(
            {.args = {"status"},
             .environment = environment,
             .extra_environment = {"GIT_SSH_COMMAND=ssh -o BatchMode=yes", "HOME=/custom/home"}});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        std::map<std::string, std::string> seen;
        std::istringstream lines(output->out);
        // Split at the first equals sign only, so "ssh -o BatchMode=yes" keeps its own.
        for (std::string line; std::getline(lines, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                seen[line.substr(0, equals)] = line.substr(equals + 1);

        // HOME shows that the caller's additions win over the copied value. Git reads the settings
        // as numbered pairs from 0 up to the count, so a new pair needs the count raised with it.
        std::map<std::string, std::string> expected{
            {"HOME", "/custom/home"},
            {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_CONFIG_COUNT", "3"},
            {"GIT_CONFIG_KEY_0", "core.fsmonitor"},
            {"GIT_CONFIG_VALUE_0", "false"},
            {"GIT_CONFIG_KEY_1", "core.askPass"},
            {"GIT_CONFIG_VALUE_1", ""},
            {"GIT_CONFIG_KEY_2", "core.hooksPath"},
            {"GIT_CONFIG_VALUE_2", hooks},
        };
        // Copied variables are expected only when this process has them; PATH here includes the
        // fake git's folder.
        for (const char* name : {"USERPROFILE", "PATH", "LANG", "LC_ALL", "LC_CTYPE"})
            if (const char* value = std::getenv(name))
                expected[name] = value;
        if (!as_user) {
            // Comparing the whole map means one extra variable fails the minimal case. The User
            // environment may carry more, so below it is checked name by name.
            EXPECT_EQ(seen, expected);
            continue;
        }
        for (const auto& [name, value] : expected)
            EXPECT_EQ(seen[name], value) << name;
        EXPECT_EQ(seen["GIT_AUTHOR_NAME"], "Someone");
        EXPECT_EQ(seen["TMPDIR"], temporary.path().string());
        for (const char* name : {"GIT_DIR", "GIT_ASKPASS", "HARBREK_UNRELATED", "DISPLAY"})
            EXPECT_FALSE(seen.contains(name)) << name;
    }
}

} // namespace
