// The sync step against real peers: rsync and git push over the system ssh to a test sshd (logging
// in through a test ssh-agent), with the server keys trusted only from the known_hosts table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process/run.h"
#include "runtime/runtime.h"
#include "services/deploy/hook.h"
#include "services/deploy/server_trust.h"
#include "services/deploy/sync_step.h"
#include "services/deploy/transfer.h"
#include "storage/models/common.h"
#include "storage/repositories/deploy_runs.h"
#include "storage/repositories/known_hosts.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/files.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/ssh_agent.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using services::deploy::executor::ExecutorContext;
using services::deploy::executor::StepOutcome;
using services::deploy::model::DeployProfile;
using services::deploy::model::DeployStepStatus;
using services::deploy::model::DeploySyncStrategy;
using test_support::TestSshd;

// Tail of the refusal, appended after "The server key of " and the address with its port.
constexpr std::string_view untrusted_text =
    " is not trusted. Connect to the host in a terminal tab first to review it.";

// The stream buffer iterators copy every byte, blanks and newlines included, without asking for a
// size, which suits /proc files. A file that cannot be opened gives an empty string; the process
// scans below rely on that when a process ends between listing and reading.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The ASSERTs leave this helper alone, not the test that called it, so a caller continues after a
// failed command with the failure recorded.
void run_checked(std::vector<std::string> argv) {
    auto out = process::run_blocking({.argv = argv});
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->status.success()) << argv.front() << ": " << out->err;
}

// Every process whose group is `group`, zombies left out.
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_text(entry.path() / "stat");
        // The program name stands in parentheses and may itself contain blanks or a closing
        // parenthesis, so parsing starts after the last one. From "4711 (rsync) S 4700 4711" the
        // rest gives state S, parent 4700 and group 4711.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        int pgrp = 0;
        // A killed process stays listed as a zombie until its parent reaps it. Counting zombies
        // would make a dead group look alive.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && state != 'Z' &&
            pgrp == group)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A child of this process running `program`, or -1.
pid_t child_running(std::string_view program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        // The parent check keeps out processes of the same name started by others. Linux cuts this
        // name to 15 characters, so a longer `program` would not match. The tests use the returned
        // pid as a group id, which holds as long as the child leads its own group.
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == program)
            return std::stoi(name);
    }
    return -1;
}

// Death after a signal is not immediate, so the group is polled up to 40 times, 50 ms apart, about
// two seconds in all.
bool group_gone(pid_t group) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (group_members(group).empty())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Shared setup for both sync strategies: a database that trusts the running sshd's key, an agent
// holding the client key, a local project folder and a remote folder owned by the login user. All
// members are built before the constructor body, which needs the database and the server.
class TransferTest : public test_support::GitTest {
protected:
    TransferTest() {
        // The login user is a different account from the one that made this folder, and needs read
        // and search permission to reach `app` inside it.
        fs::permissions(m_server.path(), fs::perms(0755));
        m_remote = m_server.path() / "app";
        fs::create_directories(m_remote);
        owned_by_test_user(m_remote);
        trust_current_key();
    }

    // Changing the owner needs a privileged test process. It covers what exists at the time of the
    // call, so files added to the remote folder later still belong to the test process until this
    // runs again.
    void owned_by_test_user(const fs::path& path) { run_checked({"chown", "-R", TestSshd::user, path.string()}); }

    // Stores the key the server has at this moment. Tests that restart the server with a new key
    // do not call this again, which leaves the stored key out of date.
    void trust_current_key() { test_support::trust_server_key(m_db.pool(), m_sshd); }

    std::string identity() const { return "127.0.0.1:" + std::to_string(m_sshd.port()); }

    storage::models::Host host() const {
        storage::models::Host out;
        out.id = "h1";
        out.address = "127.0.0.1";
        out.port = m_sshd.port();
        out.username = TestSshd::user;
        return out;
    }

    // Each call builds a new context, so a test that wants to cancel a run must keep the one it
    // passes in.
    ExecutorContext context() const { return {.host_id = "h1", .pool = m_db.pool()}; }

    // The id "p1" has no row in the database, so no earlier run can be found for it. A test that
    // needs recorded runs swaps in the id of a stored profile.
    DeployProfile rsync_profile(const fs::path& local) const {
        DeployProfile profile;
        profile.id = "p1";
        profile.settings.local_path = local.string();
        profile.settings.remote_path = m_remote.string();
        profile.settings.sync_strategy = DeploySyncStrategy::Rsync;
        profile.settings.branch = "main";
        return profile;
    }

    // Drives the asynchronous step to its end on the calling thread, so a test that has to act
    // during the transfer must call it from another thread.
    StepOutcome sync(const DeployProfile& profile, ExecutorContext run_context) {
        return runtime::block_on(
            services::deploy::executor::run_sync_step({}, std::move(run_context), profile, host()));
    }
    StepOutcome sync(const DeployProfile& profile) { return sync(profile, context()); }

    test_support::TestDatabase m_db;
    TestSshd m_sshd;
    // Declared after m_sshd because its initializer reads the client key path from it.
    test_support::TestSshAgent m_agent{m_sshd.client_key_path()};
    test_support::TempDir m_local;
    test_support::TempDir m_server;
    fs::path m_remote;
};

TEST_F(TransferTest, RsyncSendsTheProjectWithoutItsSecrets) {
    test_support::write_file(m_local.path() / "index.html", "<h1>hi</h1>\n");
    // The content looks like a secret on purpose: exclusion goes by file name, so this file must
    // still arrive.
    test_support::write_file(m_local.path() / "assets" / "app.js", "API_KEY=abc123\n");
    test_support::write_file(m_local.path() / ".env", "TOKEN=xyz\n");
    test_support::write_file(m_local.path() / "x.pem", "key\n");

    const auto outcome = sync(rsync_profile(m_local.path()));

    EXPECT_EQ(outcome.status, DeployStepStatus::Success) << outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.error_message, std::nullopt);
    EXPECT_EQ(read_text(m_remote / "index.html"), "<h1>hi</h1>\n");
    EXPECT_EQ(read_text(m_remote / "assets" / "app.js"), "API_KEY=abc123\n");
    EXPECT_FALSE(fs::exists(m_remote / ".env"));
    EXPECT_FALSE(fs::exists(m_remote / "x.pem"));
    // The itemized changes name what was sent.
    EXPECT_NE(outcome.stdout_text.find("index.html"), std::string::npos) << outcome.stdout_text;
}

// rsync reads "--exclude=!" as "clear the list" and "+ "/"- " as rule prefixes: such a pattern in a
// profile stored before it was refused would send the secrets the default excludes keep home.
TEST_F(TransferTest, ExcludePatternsRsyncReadsAsRulesSendNothingAndPlainOnesKeepTheDefaults) {
    // The last three names match the plain patterns tried further down, and each file contains its
    // own name.
    for (const char* name : {"index.html", "keep.txt", ".env", "x.pem", "id_rsa", "!x", "+_x", "-x"})
        test_support::write_file(m_local.path() / name, std::string(name) + "\n");
    test_support::write_file(m_local.path() / "secrets" / "db.txt", "pw\n");

    for (const std::string pattern : {"!", " ! ", "+ .env", "- index.html", "\t+ x.pem"}) {
        SCOPED_TRACE("pattern \"" + pattern + "\"");
        auto profile = rsync_profile(m_local.path());
        profile.settings.exclude_patterns = {"dist", pattern};
        // The whole outcome is compared, so no exit code or output from a started rsync can slip
        // through.
        EXPECT_EQ(sync(profile),
                  StepOutcome::failed("Exclude patterns contain shell metacharacters that cannot be transferred safely."));
        // The remote folder is shared by all rounds, so it must still be empty after each refusal.
        EXPECT_TRUE(fs::is_empty(m_remote));
    }

    auto plain = rsync_profile(m_local.path());
    // These only resemble rules: "!x" is more than a lone "!", and "+_x" and "-x" have no blank
    // after the sign. They are trimmed and used as excludes, and the two blank entries are
    // dropped, all without displacing the defaults.
    plain.settings.exclude_patterns = {"!x", " +_x ", "-x", "", "  "};
    const auto outcome = sync(plain);
    ASSERT_EQ(outcome.status, DeployStepStatus::Success) << outcome.stderr_text;
    std::vector<std::string> arrived;
    for (const auto& entry : fs::recursive_directory_iterator(m_remote))
        arrived.push_back(fs::relative(entry.path(), m_remote).string());
    // Recursive iteration has no fixed order, so the names are sorted before the comparison.
    std::ranges::sort(arrived);
    // "secrets/**" leaves the folder's contents behind, not the folder.
    EXPECT_EQ(arrived, (std::vector<std::string>{"index.html", "keep.txt", "secrets"}));
}

TEST_F(TransferTest, RsyncPartialTransferFailsWithItsExitCode) {
    test_support::write_file(m_local.path() / "index.html", "ok\n");
    test_support::write_file(m_local.path() / "locked" / "file.txt", "no room\n");
    // A folder the server's user cannot write into.
    fs::create_directories(m_remote / "locked");
    // The folder is made after the constructor handed `app` over, so it belongs to the test
    // process, and mode 0755 denies writing to everyone else.
    fs::permissions(m_remote / "locked", fs::perms(0755));

    const auto outcome = sync(rsync_profile(m_local.path()));

    EXPECT_EQ(outcome.status, DeployStepStatus::Failed);
    // 23 is rsync's code for a partial transfer. It carries on past the file it cannot write,
    // which is why index.html still arrives although the step fails.
    EXPECT_EQ(outcome.exit_code, 23) << outcome.stderr_text;
    // A failure reported by rsync itself is told through the exit code and stderr, not through an
    // error message of the step.
    EXPECT_EQ(outcome.error_message, std::nullopt);
    EXPECT_NE(outcome.stderr_text.find("file.txt"), std::string::npos) << outcome.stderr_text;
    EXPECT_TRUE(fs::exists(m_remote / "index.html"));
}

TEST_F(TransferTest, CancelKillsRsyncAndItsSshBeforeTheFileLands) {
    {
        std::ofstream big(m_local.path() / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        // Varied bytes keep the -z compression from collapsing the file as it would a run of
        // zeros, which could end the transfer before the cancel.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int i = 0; i < 1024; ++i) {
            // One byte changes in each round so that the blocks are not all identical. 1024 blocks
            // of 1 MiB make a file of 1 GiB.
            block[static_cast<std::size_t>(i)] = static_cast<char>(i);
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    auto run_context = context();
    // The copy shares its slot with the handle inside the context, so this thread can watch and
    // kill the child the other thread starts.
    auto handle = run_context.rsync_handle;
    // If an ASSERT below leaves the test early, the future from std::async still waits in its
    // destructor, so the captured references stay valid while the task runs.
    auto running = std::async(std::launch::async, [&] { return sync(rsync_profile(m_local.path()), run_context); });

    pid_t group = -1;
    // Up to 200 tries of 25 ms, about five seconds. Between fork and exec a child can still carry
    // its parent's name, so a slot that holds a child may need another round before "rsync" is
    // found.
    for (int attempt = 0; attempt < 200 && group < 0; ++attempt) {
        std::this_thread::sleep_for(25ms);
        if (handle.slot->holds_child())
            group = child_running("rsync");
    }
    ASSERT_GT(group, 0) << "rsync never started";
    // Wait until its ssh runs in the same group.
    for (int attempt = 0; attempt < 100 && group_members(group).size() < 2; ++attempt)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(group_members(group).size(), 2u);

    // What the run's cancel does.
    handle.request_cancel();
    // ssh is a child of rsync, not of this process, so the kill must reach the whole group;
    // stopping rsync alone could leave ssh running.
    handle.slot->kill();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const auto outcome = running.get();

    EXPECT_EQ(outcome.status, DeployStepStatus::Failed);
    // A process ended by a signal has no exit code to report.
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_TRUE(group_gone(group));
    EXPECT_FALSE(handle.slot->holds_child());
    // rsync writes into a temporary name and renames it when the file is complete, so an
    // interrupted transfer leaves nothing called big.bin.
    EXPECT_FALSE(fs::exists(m_remote / "big.bin"));
}

TEST_F(TransferTest, ChangedServerKeyFailsWithoutPromptAndSendsNothing) {
    test_support::write_file(m_local.path() / "index.html", "hi\n");
    // The constructor stored the previous key, so the host is known but its key no longer matches.
    // The refusal reads the same as for a host that is not trusted.
    m_sshd.restart_with_new_host_key();

    const auto outcome = sync(rsync_profile(m_local.path()));

    EXPECT_EQ(outcome, StepOutcome::failed("The server key of " + identity() + std::string{untrusted_text}));
    EXPECT_TRUE(fs::is_empty(m_remote));
}

TEST_F(TransferTest, TrustedHostsFileIsPrivateAndGoesAway) {
    std::string path;
    {
        // The inner scope ends the life of `prepared`. The path is copied out first so that the
        // file's removal can be checked afterwards.
        auto prepared = runtime::block_on(
            services::deploy::server_trust::TrustedHostsFile::prepare(m_db.pool(), "127.0.0.1", m_sshd.port()));
        ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
        path = prepared->path();
        // The path must hold no blank, quote or dollar sign, so it can stand inside a command text
        // without being split or expanded.
        EXPECT_EQ(path.find_first_of(" \t'\"$"), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: reading and writing for
        // the owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Only the trusted ed25519 key, under the name ssh looks up for a port other than 22.
        const std::string text = read_text(path);
        EXPECT_TRUE(text.starts_with("[127.0.0.1]:" + std::to_string(m_sshd.port()) + " ssh-ed25519 ")) << text;
        // One newline means one key line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TransferTest, EmptyProjectFolderIsRefusedBeforeAnyTransfer) {
    // Nothing was written to m_local, so the check on the source folder answers before the server
    // is contacted.
    const auto outcome = sync(rsync_profile(m_local.path()));
    EXPECT_EQ(outcome, StepOutcome::failed("The project source directory is empty: " + m_local.path().string()));
}

// A bare repository at <remote>/.git whose post-receive hook checks the branch out into <remote>.
class GitPushTest : public TransferTest {
protected:
    // Builds the remote side in the order it needs: repository, rendered hook, mode, owner. The
    // owner comes last because the earlier steps create files as the test process, and the login
    // user must be able to write objects and refs when a push arrives.
    void install_hook(std::optional<std::string> remote_build_command) {
        // With -b main the bare repository's HEAD names the branch that the tests push.
        run_checked({"git", "init", "-q", "--bare", "-b", "main", (m_remote / ".git").string()});
        auto inputs = services::deploy::hook::HookInputs::from_profile(m_remote.string(), "main",
                                                                       remote_build_command, std::nullopt);
        ASSERT_TRUE(inputs.has_value()) << inputs.error().message;
        const auto hook = m_remote / ".git" / "hooks" / "post-receive";
        test_support::write_file(hook, services::deploy::hook::render_post_receive(*inputs));
        // Git skips a hook that is not executable, and the push would then deploy nothing.
        fs::permissions(hook, fs::perms(0755));
        owned_by_test_user(m_remote);
    }

    // Starts from the rsync profile and replaces the strategy. In the URL the absolute repository
    // path follows the port directly, its leading slash being the separator.
    DeployProfile push_profile(const fs::path& local) const {
        DeployProfile profile = rsync_profile(local);
        profile.settings.sync_strategy = DeploySyncStrategy::GitPush;
        profile.settings.bare_repo_url = "ssh://" + std::string{TestSshd::user} +
                                         "@127.0.0.1:" + std::to_string(m_sshd.port()) + (m_remote / ".git").string();
        profile.settings.hook_install_path = (m_remote / ".git" / "hooks" / "post-receive").string();
        return profile;
    }

    // Reads the ref straight from the disk, without ssh. A branch that does not exist yet makes
    // rev-parse fail and gives an empty string, which the changed-key test relies on.
    std::string remote_head() {
        auto out = process::run_blocking(
            {.argv = {"git", "--git-dir", (m_remote / ".git").string(), "rev-parse", "refs/heads/main"}});
        return out && out->status.success() ? test_support::trimmed_line(out->out) : "";
    }
};

TEST_F(GitPushTest, PushFromAFolderWithABlankDeploysThroughTheHook) {
    const auto local = test_support::make_repository(m_local.path() / "my project", 1);
    install_hook(std::nullopt);

    const auto outcome = sync(push_profile(local));

    EXPECT_EQ(outcome.status, DeployStepStatus::Success) << outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, 0);
    // The remote hook's output comes back on the stderr of git push, where git puts its own prefix
    // before each line, so the message is searched for rather than compared.
    EXPECT_NE(outcome.stderr_text.find("post-receive: deployed main -> " + m_remote.string()), std::string::npos);
    // Equal commit ids show that the ref moved; the file check after it shows that the hook also
    // checked the branch out.
    EXPECT_EQ(remote_head(), test_support::trimmed_line(test_support::git(local, {"rev-parse", "HEAD"})));
    EXPECT_EQ(read_text(m_remote / "file0.txt"), "line\n");
}

TEST_F(GitPushTest, HookThatStopsEarlyFailsThePush) {
    const auto local = test_support::make_repository(m_local.path() / "repo", 1);
    // The build command `false` exits with 1 and ends the hook before the deployment is finished.
    install_hook("false");

    const auto outcome = sync(push_profile(local));

    EXPECT_EQ(outcome.status, DeployStepStatus::Failed);
    // Git runs post-receive after the refs are updated and ignores its status for the result of
    // the push, so the step has to detect the unfinished deployment by other means.
    EXPECT_EQ(outcome.error_message,
              "The push was accepted, but the post-receive hook did not finish the deployment.");
    // git itself took the push.
    EXPECT_EQ(remote_head(), test_support::trimmed_line(test_support::git(local, {"rev-parse", "HEAD"})));
}

TEST_F(GitPushTest, NothingNewToPushSucceedsWhenItIsAlreadyLive) {
    const auto local = test_support::make_repository(m_local.path() / "repo", 1);
    install_hook(std::nullopt);
    const auto first = sync(push_profile(local));
    ASSERT_EQ(first.status, DeployStepStatus::Success) << first.stderr_text;
    const std::string head = test_support::trimmed_line(test_support::git(local, {"rev-parse", "HEAD"}));

    // Not recorded as live yet: git pushes nothing and no hook speaks, so the push proves nothing.
    auto profile = push_profile(local);
    test_support::add_deploy_host(m_db);
    // The profile now gets the id of a stored row, so that a run can be recorded for it. Its
    // settings still come from push_profile, and the row's own settings are not used for the sync.
    profile.id = test_support::add_deploy_profile(m_db, test_support::deploy_profile_settings("h1"));
    EXPECT_EQ(sync(profile).status, DeployStepStatus::Failed);

    auto run_id = runtime::block_on(storage::repositories::deploy_runs::insert_run(
        m_db.pool(), {.profile_id = profile.id, .plan_json = "{}", .triggered_by = "user", .kind = "deploy"}));
    ASSERT_TRUE(run_id.has_value()) << run_id.error().message;
    // Marks the run as successful with the pushed commit as the live revision. This is the
    // evidence the step lacked a moment ago.
    m_db.execute("UPDATE deploy_runs SET outcome = 'success', live_revision_after = '" + head + "' WHERE id = '" +
                 *run_id + "'");

    // Profile, repository and remote are the same as in the failed attempt; the recorded run alone
    // turns the result around.
    const auto again = sync(profile);
    EXPECT_EQ(again.status, DeployStepStatus::Success) << again.stderr_text;
    EXPECT_EQ(again.exit_code, 0);
}

TEST_F(GitPushTest, NonFastForwardIsRejected) {
    const auto local = test_support::make_repository(m_local.path() / "repo", 1);
    install_hook(std::nullopt);
    ASSERT_EQ(sync(push_profile(local)).status, DeployStepStatus::Success);
    // Amending replaces the commit, so the new HEAD does not descend from the one the server has,
    // and a push without force cannot fast-forward.
    test_support::git(local, {"commit", "-q", "--amend", "-m", "rewritten"});

    const auto outcome = sync(push_profile(local));

    EXPECT_EQ(outcome.status, DeployStepStatus::Failed);
    // git push exits with 1 when a ref is rejected.
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.error_message, std::nullopt);
    EXPECT_NE(outcome.stderr_text.find("rejected"), std::string::npos) << outcome.stderr_text;
}

TEST_F(GitPushTest, ChangedServerKeyStopsThePush) {
    const auto local = test_support::make_repository(m_local.path() / "repo", 1);
    install_hook(std::nullopt);
    m_sshd.restart_with_new_host_key();

    const auto outcome = sync(push_profile(local));

    EXPECT_EQ(outcome, StepOutcome::failed("The server key of " + identity() + std::string{untrusted_text}));
    // The repository was created empty, so a missing branch proves that no push got through.
    EXPECT_EQ(remote_head(), "");
}

TEST(GitPushRunTest, TimeLimitKillsTheWholeGroup) {
    services::deploy::git_push::GitPushHandle handle;
    // The background sleep is a child of sh, not of this process. Killing sh by itself would leave
    // it running for 30 seconds and group_gone would report it.
    services::deploy::git_push::GitPushArgv argv{.argv = {"sh", "-c", "sleep 30 & echo started; sleep 30"}};
    auto running = std::async(std::launch::async, [&] {
        return runtime::block_on(services::deploy::git_push::run_git_push(argv, handle, std::nullopt, 1s));
    });
    pid_t group = -1;
    // Up to 100 tries of 10 ms. The search has to succeed within the one-second limit given to the
    // run, because afterwards the shell is gone.
    for (int attempt = 0; attempt < 100 && group < 0; ++attempt) {
        std::this_thread::sleep_for(10ms);
        group = child_running("sh");
    }
    ASSERT_GT(group, 0);
    // The wait is shorter than the 30-second sleeps, so finishing in time shows that the limit
    // ended the run rather than the command itself.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const auto outcome = running.get();

    // A timeout is an outcome with a message and no exit code, not an error value; the error side
    // is what the empty argument vector below gets.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error_message, "git push timed out");
    EXPECT_EQ(outcome->stderr_text, "git push timed out");
    EXPECT_EQ(outcome->exit_code, std::nullopt);
    EXPECT_TRUE(group_gone(group));
}

TEST(GitPushRunTest, EmptyArgumentVectorIsRefused) {
    auto outcome = runtime::block_on(services::deploy::git_push::run_git_push({}, {}));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "git push argv is empty.");
}

TEST(SshEndpointTest, OnlySshUrlsNeedTheServerKey) {
    using services::deploy::server_trust::SshEndpoint;
    // A missing port means 22, the brackets around an IPv6 address are removed, and 99999 is no
    // endpoint because ports end at 65535. Without a scheme, a colon marks the host as in
    // host:path, but "./srv:app.git" has a slash before the colon and is therefore a local path.
    const struct {
        std::string_view url;
        std::optional<SshEndpoint> endpoint;
    } cases[] = {
        {"ssh://deploy@example.com:2222/srv/app/.git", SshEndpoint{"example.com", 2222}},
        {"ssh://example.com/srv/app.git", SshEndpoint{"example.com", 22}},
        {"ssh://git@[::1]:2200/repo", SshEndpoint{"::1", 2200}},
        {"ssh://host:99999/repo", std::nullopt},
        {"git+ssh://example.com:2022/repo", SshEndpoint{"example.com", 2022}},
        {"deploy@example.com:srv/app.git", SshEndpoint{"example.com", 22}},
        {"example.com:/srv/app.git", SshEndpoint{"example.com", 22}},
        {"git@[::1]:repo.git", SshEndpoint{"::1", 22}},
        {"/srv/git/app.git", std::nullopt},
        {"./srv:app.git", std::nullopt},
        {"file:///srv/git/app.git", std::nullopt},
        {"https://example.com/app.git", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(services::deploy::server_trust::ssh_endpoint_of_url(c.url), c.endpoint);
    }
}

// Which local folder a sync sends, and the checks on it.
class SourceFolderTest : public ::testing::Test {
protected:
    fs::path root() const { return m_dir.path(); }
    // Puts one file into the folder, so that it counts as build output; `empty` below makes a
    // folder that exists but holds nothing.
    void fill(const fs::path& folder) { test_support::write_file(root() / folder / "index.html", "x"); }
    void empty(const fs::path& folder) { fs::create_directories(root() / folder); }

    test_support::TempDir m_dir;
};

TEST_F(SourceFolderTest, SourceFolderSelection) {
    // "project" has two filled output folders, "single" has one filled and one empty, and
    // "nothing" has an empty one. Empty candidates are passed over, so "single" resolves to build
    // although dist exists too.
    fill("project/dist");
    fill("project/public");
    fill("single/build");
    empty("single/dist");
    empty("nothing/dist");
    const auto at = [&](std::string_view sub) { return (root() / sub).string(); };
    const std::string multiple =
        "Local build produced multiple possible output directories; set artifactPath explicitly.";
    const std::string none = "Local build output was not found; set artifactPath or produce dist, build, out, or public.";
    // The first row has build_local off: its artifact path is ignored and the project folder
    // itself is sent, with the two trailing slashes reduced to one. An explicit artifact path
    // settles the ambiguity of "project", and "/dist/" is taken relative to the project despite
    // its leading slash.
    const struct {
        std::string local_path;
        bool build_local;
        std::optional<std::string> artifact_path;
        std::string expected; // the folder, or the refusal
    } cases[] = {
        {at("project") + "//", false, "dist", at("project") + "/"},
        {at("project"), true, std::nullopt, multiple},
        {at("single"), true, std::nullopt, at("single/build")},
        {at("nothing"), true, std::nullopt, none},
        {at("project"), true, " // ", "artifactPath cannot be empty."},
        {at("project"), true, "/dist/", at("project/dist")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_path + " " + c.artifact_path.value_or("(none)"));
        DeployProfile profile;
        profile.settings.local_path = c.local_path;
        profile.settings.build_local = c.build_local;
        profile.settings.artifact_path = c.artifact_path;
        const auto folder = services::deploy::executor::sync_source_path(profile);
        // Folder and refusal share one column: a result gives its path and an error its message.
        // The comparison is on text, so a trailing slash matters.
        EXPECT_EQ(folder ? folder->string() : folder.error().message, c.expected);
    }
}

TEST_F(SourceFolderTest, TransferSourceChecks) {
    fill("site");
    empty("out");
    test_support::write_file(root() / "file.txt", "x");
    using services::deploy::executor::validate_transfer_source;
    // `build_output` changes only the wording for an empty folder, as the two "out" rows show. A
    // refusal of nullopt means that the folder has to pass.
    const struct {
        std::string folder;
        bool build_output;
        std::optional<std::string> refusal;
    } cases[] = {
        {"site", false, std::nullopt},
        {"out", false, "The project source directory is empty: "},
        {"out", true, "The local build output directory is empty: "},
        {"missing", false, "Deployment source does not exist: "},
        {"file.txt", false, "Deployment source is not a directory: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto checked = validate_transfer_source(root() / c.folder, c.build_output);
        if (!c.refusal) {
            EXPECT_TRUE(checked.has_value());
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        // Each refusal ends with the full path of the folder, so the table holds just the part
        // before it.
        EXPECT_EQ(checked.error().message, *c.refusal + (root() / c.folder).string());
    }
}

} // namespace
