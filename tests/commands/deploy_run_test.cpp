// Deploy runs dispatched in-process against a real sshd, real rsync, git and an HTTP peer: the run
// as started and as finished, its events in order, the release switch and the automatic rollback,
// masked and capped output, cancels that kill the transfer, sftp over a session opened on demand,
// git push with its hook, an untrusted server key, one run per profile, the approved plan, stored
// profiles whose branch or exclude patterns would push or send what they must not, and the list/get
// answers with the deploy switch off.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "command_harness.h"
#include "deploy_run_fixture.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using test_support::error_record;
using test_support::git_in;
using test_support::give_to_test_user;

// The tests compare the whole record, code and message together, with equality, so a reworded
// message has to be changed here as well.
const std::string busy_profile =
    error_record("CONFLICT", "Another deploy or rollback of this profile is still running.");
// Shares its code with busy_profile, so the message alone tells a stale plan from a run still
// under way.
const std::string plan_changed =
    error_record("CONFLICT", "The deploy plan changed after it was reviewed. Review the new plan and start again.");
// The same text is written out once more in deploy_status_test.cpp. Both must follow when the
// wording of the switch changes.
const std::string deploy_switched_off =
    error_record("FORBIDDEN", "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy.");

// Keeps the order of the run's steps. successful_run_order needs that order, because it walks the
// ids and the events side by side.
std::vector<std::string> step_ids(const json::Record& run) {
    std::vector<std::string> ids;
    for (const auto& step : run["steps"])
        ids.push_back(step["id"].get<std::string>());
    return ids;
}

// The first step whose summary starts with the text.
json::Record step_named(const json::Record& run, std::string_view summary) {
    // Matched by prefix, since a summary may go on with details such as a folder or an address
    // after the words a test looks for.
    for (const auto& step : run["steps"])
        if (step["summary"].get<std::string>().starts_with(summary))
            return step;
    // ADD_FAILURE marks the test as failed and lets it go on. ASSERT_* cannot be used here,
    // because those macros return without a value. The caller gets an empty object, and the
    // message shows the run.
    ADD_FAILURE() << "no step \"" << summary << "\" in " << json::write(run);
    return json::Record::object();
}

// Client-side rsync or ssh processes of this test (run as root) still working on the folder.
std::vector<std::string> transfer_processes(const std::filesystem::path& remote) {
    // Collects "pid name" entries, such as "4711 rsync", so that a failing test can print what is
    // left over.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Processes are the all-digit names in /proc. Others, such as "self" or "meminfo", are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this call, so a failed stat means it is gone
        // and is no error. The uid filter leaves out processes of the server's test user, such as
        // the rsync at the receiving end.
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != 0)
            continue;
        // If the process has ended by now, the file does not open, the name stays empty and the
        // entry is skipped below.
        std::ifstream comm_file(entry.path() / "comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (comm != "rsync" && comm != "ssh")
            continue;
        // The arguments are separated by NUL bytes, so the file is read whole, not by line or
        // word. The folder is found as a substring, which also matches the ssh that rsync starts,
        // as the remote path is part of its command.
        std::ifstream cmdline_file(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
        if (cmdline.find(remote.string()) != std::string::npos)
            found.push_back(name + " " + comm);
    }
    return found;
}

// Tests on this fixture share one pattern: start_run answers with the run as it was created, its
// id goes to finished_run for the final state, and run_events and output_of read what was sent for
// that id. Reading them before finished_run has returned would race with the run.
class DeployRunCommandsTest : public test_support::DeployRunTest {
protected:
    std::string rejected_text(std::string name, json::Value args) { return rejected(std::move(name), std::move(args)); }

    // Counted through the list command, which is refused while deploy is switched off, so the
    // switch must be on here. The limit is far above the number of runs a test makes. A start that
    // was refused must leave the count as it was.
    std::size_t run_rows() { return ok("deploy_run_list", {{"args", {{"limit", 200}}}}).size(); }
};

// Follows one run with a restart command and a health check from the plan to the files on the
// server, looking in turn at the answer to the start, the events, the release folder and the
// stored plan and revision.
TEST_F(DeployRunCommandsTest, AnAtomicRsyncDeploySwitchesTheReleaseAndReportsEachStepInOrder) {
    open_session();
    // Answers the health check, which is one of the run's steps, so it has to live until
    // finished_run has returned.
    test_support::HttpServer peer(m_project);
    const auto profile = create_profile(
        {{"releaseStrategy", "atomic"}, {"restartCommand", "echo restarted"}, {"healthCheckUrl", peer.url("/index.html")}});
    // Built on its own for the number of steps. The release id of this plan is no use for
    // comparison, as a start gets a new one.
    const auto plan = ok("deploy_plan_build", {{"args", {{"profileId", profile}}}});

    const auto started = start_run(profile);
    const std::string run_id = started.value("id", "");
    // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens.
    EXPECT_TRUE(std::regex_match(run_id, std::regex("^run_[0-9a-f-]{36}$"))) << run_id;
    EXPECT_EQ(started["outcome"], "pending");
    // Null as long as the run is open. The finished run further down must have a number here.
    EXPECT_TRUE(started["finishedAt"].is_null());
    EXPECT_EQ(started["kind"], "deploy");
    ASSERT_EQ(started["steps"].size(), plan["steps"].size());
    // A step's index is its position in the array, counted from 0, and no step may have begun when
    // the start answers.
    for (std::size_t i = 0; i < started["steps"].size(); ++i) {
        EXPECT_EQ(started["steps"][i]["status"], "pending");
        EXPECT_EQ(started["steps"][i]["stepIndex"], i);
    }

    // Waits for the end of the run, so the events and the server's folder can be read below
    // without further waiting.
    const auto run = finished_run(run_id);
    ASSERT_EQ(run["outcome"], "success") << json::write(run);
    // An empty string means the order held; otherwise the text names the first event out of place,
    // and EXPECT_EQ prints it. The ids come from the run as started, so the steps announced at the
    // start must be the ones that ran.
    EXPECT_EQ(test_support::successful_run_order(run_events(run_id), step_ids(started)), "");
    EXPECT_NE(output_of(run_id, step_named(run, "Restart service")["id"], "stdout").find("restarted"),
              std::string::npos);

    // The release id doubles as the folder's name under releases. read_symlink gives the target as
    // it is stored, without resolving it, so the link must hold the absolute path.
    const std::string release = run["releaseId"];
    EXPECT_EQ(std::filesystem::read_symlink(m_remote / "current"), m_remote / "releases" / release);
    EXPECT_TRUE(std::filesystem::exists(m_remote / "releases" / release / "index.html"));
    // This profile is created without exclude patterns of its own, and still neither the
    // environment file nor the key file may arrive.
    EXPECT_FALSE(std::filesystem::exists(m_remote / "releases" / release / ".env"));
    EXPECT_FALSE(std::filesystem::exists(m_remote / "releases" / release / "x.pem"));

    // rsync carries files and no commit, so the revision taken as live is the commit the project
    // was on. The run and, at the end, the profile must both name it.
    const auto head = git_in(m_project, {"rev-parse", "HEAD"});
    EXPECT_TRUE(run["finishedAt"].is_number());
    EXPECT_EQ(run["liveRevisionAfter"], head);
    // Gathers the keys in the order the object yields them, which is what the sort check needs.
    // Copying them into a sorted container would make that check pass for any order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : run["planJson"].items())
        keys.push_back(key);
    // front() and back() below are undefined on an empty vector, hence ASSERT and not EXPECT.
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << json::write(run["planJson"]);
    EXPECT_EQ(keys.front(), "buildLocal");
    EXPECT_EQ(keys.back(), "steps");
    EXPECT_EQ(ok("deploy_profiles_get", {{"id", profile}})["lastRemoteRevision"], head);
}

// The restart command writes one word to each stream and exits with 3, so the streams, the exit
// code and the stop before the health check can be told apart in one run.
TEST_F(DeployRunCommandsTest, AFailingRemoteStepStreamsBothStreamsAndStopsTheRun) {
    open_session();
    // Set up before the run starts, because the warning looked for at the end is written while the
    // run is being closed.
    test_support::LogCapture log;
    test_support::HttpServer peer(m_project);
    const auto profile = create_profile(
        {{"restartCommand", "echo hello; echo oops >&2; exit 3"}, {"healthCheckUrl", peer.url("/index.html")}});
    const auto run_id = start_run(profile).value("id", "");
    const auto run = finished_run(run_id);
    EXPECT_EQ(run["outcome"], "failed");

    const auto restart = step_named(run, "Restart service");
    EXPECT_EQ(restart["status"], "failed");
    EXPECT_EQ(restart["exitCode"], 3);
    // A command that ran and ended with a non-zero status is described by its exit code. The error
    // message stays null.
    EXPECT_TRUE(restart["errorMessage"].is_null()) << json::write(restart);
    EXPECT_NE(output_of(run_id, restart["id"], "stdout").find("hello"), std::string::npos);
    EXPECT_NE(output_of(run_id, restart["id"], "stderr").find("oops"), std::string::npos);
    // The step after the failed one is neither failed nor cancelled. It keeps the status it was
    // created with.
    EXPECT_EQ(step_named(run, "Health check")["status"], "pending");

    // The warning follows the run's final update.
    bool logged = false;
    // finished_run may return before the warning is written, so the log is polled for up to 10
    // seconds, on a clock that changes of the system time don't move.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!logged && std::chrono::steady_clock::now() < deadline) {
        // All three texts must be on the same line. The message counts steps from 1: the transfer
        // has index 0 and the restart index 1, so the restart is "Step 2". The run id ties the
        // line to this run.
        for (const auto& line : log.lines())
            logged = logged || (line.find("deploy run did not succeed") != std::string::npos &&
                                line.find("Step 2 failed.") != std::string::npos &&
                                line.find(run_id) != std::string::npos);
        if (!logged)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(logged);
}

// The first deploy creates the release to return to. The second fails its health check after the
// profile's address was changed, and the two cases after it fail in the same way with nothing to
// return to.
TEST_F(DeployRunCommandsTest, AFailedHealthCheckRestoresThePreviousReleaseOnlyWhenThereIsOne) {
    open_session();
    test_support::HttpServer peer(m_project);
    const auto atomic = create_profile({{"releaseStrategy", "atomic"}, {"healthCheckUrl", peer.url("/index.html")}});
    const auto first = finished_run(start_run(atomic).value("id", ""));
    ASSERT_EQ(first["outcome"], "success") << json::write(first);
    const std::string release_a = first["releaseId"];

    // Kept to the end of the test, as its address is used by the second deploy and by both cases
    // below.
    const test_support::ClosedPort closed;
    update_profile(atomic, {{"healthCheckUrl", closed.http_url()}});
    const auto second = finished_run(start_run(atomic).value("id", ""));
    EXPECT_EQ(second["outcome"], "failed");
    // The plan does not know the rollback, so it counts the planned steps alone. With n planned
    // steps the run has n + 1, and the added one has index n.
    const auto plan_length = json::parse(json::write(second["planJson"]["steps"]))->size();
    ASSERT_EQ(second["steps"].size(), plan_length + 1) << json::write(second);
    const auto& rollback = second["steps"].back();
    // Only the prefix is compared. The rest of the id is left open.
    EXPECT_TRUE(rollback["id"].get<std::string>().starts_with("auto_rollback_"));
    EXPECT_EQ(rollback["stepIndex"], plan_length);
    EXPECT_EQ(rollback["summary"], "Auto-rollback: restore releases/" + release_a + " after failed health check");
    // The link is back on the first release, so the added step did the switch as well as being
    // listed.
    EXPECT_EQ(std::filesystem::read_symlink(m_remote / "current"), m_remote / "releases" / release_a);

    // No rollback step without a release to return to.
    const struct {
        const char* what;
        json::Value fields;
    } cases[] = {
        {"direct", {{"name", "direct"}, {"healthCheckUrl", closed.http_url()}}},
        {"first atomic release",
         {{"name", "fresh"}, {"releaseStrategy", "atomic"}, {"healthCheckUrl", closed.http_url()},
          {"remotePath", (m_remote / "fresh").string()}}},
    };
    // The direct case writes to the remote path itself, without a release folder. The atomic one
    // gets its own remote path, so the release another profile left in the parent folder does not
    // count as a predecessor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = finished_run(start_run(create_profile(c.fields)).value("id", ""));
        EXPECT_EQ(run["outcome"], "failed");
        EXPECT_EQ(run["steps"].size(), run["planJson"]["steps"].size());
        // Makes sure it was the health check that failed. A run that broke off earlier would have
        // no rollback step either and would prove nothing.
        EXPECT_EQ(step_named(run, "Health check")["status"], "failed");
    }
}

// The build is step 0 and takes 5 seconds, long enough for the cancel to arrive while it runs. It
// may end normally, and the cancel takes effect on step 1.
TEST_F(DeployRunCommandsTest, ACancelLetsTheBuildFinishAndStopsBeforeTheNextStep) {
    const auto profile = create_profile({{"buildLocal", true}, {"buildCommand", "sleep 5"}});
    const auto run_id = start_run(profile).value("id", "");
    // Without this wait the cancel could arrive before the build has begun, and the build itself
    // would then be the step that is stopped.
    ASSERT_TRUE(step_running(run_id, 0));
    EXPECT_TRUE(ok("deploy_run_cancel", {{"runId", run_id}}).is_null());
    const auto run = finished_run(run_id);
    EXPECT_EQ(run["outcome"], "cancelled");
    EXPECT_EQ(run["steps"][0]["status"], "success");
    EXPECT_EQ(run["steps"][1]["status"], "cancelled");
    // An id that belongs to no run is accepted in silence and gets the same null answer as a real
    // cancel.
    EXPECT_TRUE(ok("deploy_run_cancel", {{"runId", "nope"}}).is_null());
}

// In contrast to a build, which may finish, a transfer under way is cut off. The processes are
// looked at first and the state of the run afterwards.
TEST_F(DeployRunCommandsTest, ACancelDuringTheTransferKillsRsyncAndItsSsh) {
    // 1 GiB (1024 * 1024 * 1024 bytes), so the transfer is still going when the cancel comes.
    // Random bytes cannot be made smaller by compression, which would shorten it.
    ASSERT_EQ(test_support::run_program(
                  {"sh", "-c", "head -c 1073741824 /dev/urandom > '" + (m_project / "big.bin").string() + "'"})
                  .status,
              0);
    const auto profile = create_profile({{"restartCommand", "echo restarted"}});
    const auto run_id = start_run(profile).value("id", "");
    ASSERT_TRUE(step_running(run_id, 0));
    // The step is reported as running before rsync and its ssh need to be up. The pause gives them
    // time to start, so that the cancel meets real processes.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(ok("deploy_run_cancel", {{"runId", run_id}}).is_null());

    // Ending the processes takes a moment, so they are looked up again up to 100 times at 100 ms,
    // about 10 seconds in all.
    auto remaining = transfer_processes(m_remote);
    for (int i = 0; i < 100 && !remaining.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        remaining = transfer_processes(m_remote);
    }
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(remaining.empty()) << remaining.front();

    // The interrupted transfer counts as "failed", unlike the step a cancel stops before it
    // begins, which is "cancelled". The restart after it stays "pending" and must have printed
    // nothing.
    const auto run = finished_run(run_id);
    EXPECT_EQ(run["steps"][0]["status"], "failed") << json::write(run["steps"][0]);
    EXPECT_EQ(run["steps"][1]["status"], "pending");
    EXPECT_TRUE(output_of(run_id, run["steps"][1]["id"], "stdout").empty());
    // rsync writes a new file under a temporary name and renames it when it is complete, so a
    // transfer cut short leaves no file of this name.
    EXPECT_FALSE(std::filesystem::exists(m_remote / "big.bin"));
    std::filesystem::remove(m_project / "big.bin");
}

// Three profiles in turn, each run to its end: one whose build prints secrets, one whose build
// prints too much, one with nothing to send.
TEST_F(DeployRunCommandsTest, BuildOutputIsMaskedCappedAndAnEmptyProjectIsRefused) {
    const auto masked = create_profile(
        {{"name", "masked"}, {"buildLocal", true}, {"buildCommand", R"(echo API_KEY=abc123; echo "TOKEN = xyz")"}});
    const auto masked_id = start_run(masked).value("id", "");
    const auto masked_run = finished_run(masked_id);
    // The value is replaced whether or not blanks surround the equals sign, and the name, the
    // blanks and the line breaks stay as printed.
    EXPECT_EQ(masked_run["steps"][0]["stdout"], "API_KEY=[REDACTED]\nTOKEN = [REDACTED]\n");
    // Masking the stored text would not be enough, since output is also sent while the build runs.
    // This is the test's first run, so all output events so far belong to it.
    for (const auto& event : m_events.all()) {
        if (event.name != "deploy:run:output")
            continue;
        EXPECT_EQ(event.text.find("abc123"), std::string::npos) << event.text;
        EXPECT_EQ(event.text.find("xyz"), std::string::npos) << event.text;
    }

    // The raw string passes the backslash in '\0' on to tr, which turns each NUL byte into the
    // letter a.
    const auto chatty = create_profile(
        {{"name", "chatty"}, {"buildLocal", true}, {"buildCommand", R"(head -c 300000 /dev/zero | tr '\0' a)"}});
    const auto chatty_run = finished_run(start_run(chatty).value("id", ""));
    // The cap is 262144 bytes (256 * 1024). Of the 300000 printed, 37856 are dropped, the flag
    // says so, and the build still counts as a success.
    const auto& build = chatty_run["steps"][0];
    EXPECT_EQ(build["status"], "success");
    EXPECT_EQ(build["stdout"].get<std::string>().size(), 262144u);
    EXPECT_EQ(build["truncated"], true);

    // The start is accepted and the first step fails, so the reason is found on the step and not
    // in a rejected command.
    const auto empty_folder = m_dir.path() / "empty";
    std::filesystem::create_directories(empty_folder);
    const auto empty = create_profile({{"name", "empty"}, {"localPath", empty_folder.string()}});
    const auto empty_run = finished_run(start_run(empty).value("id", ""));
    EXPECT_EQ(empty_run["outcome"], "failed");
    EXPECT_EQ(empty_run["steps"][0]["errorMessage"], "The project source directory is empty: " + empty_folder.string());
}

// open_session is left out on purpose: the run itself has to connect. The second half uses a host
// of the same server that asks for a password.
TEST_F(DeployRunCommandsTest, SftpConnectsTheKeyHostOnDemandAndAPasswordHostSaysWhy) {
    const auto folder = m_dir.path() / "sftp";
    std::filesystem::create_directories(folder / "assets");
    std::ofstream(folder / "index.html") << std::string(400, 'i');
    std::ofstream(folder / "app.js") << std::string(400, 'a');
    std::ofstream(folder / "assets" / "style.css") << std::string(400, 's');
    std::ofstream(folder / ".env") << "SECRET=1\n";
    // Number of events so far. The search below begins there, so a status event from before the
    // run cannot be taken for the run's own.
    const auto before = m_events.all().size();
    const auto sftp = create_profile({{"syncStrategy", "sftp"}, {"localPath", folder.string()}});
    const auto run = finished_run(start_run(sftp).value("id", ""));
    EXPECT_EQ(run["outcome"], "success") << json::write(run);
    // Three files of 400 bytes make 1200. The .env file would show in both numbers if it were
    // sent.
    EXPECT_EQ(run["steps"][0]["stdout"], "Uploaded 3 files (1200 bytes) to " + m_remote.string());
    // A timeout of 0 is enough, as the run has ended and its events are already recorded.
    EXPECT_TRUE(m_events.wait_for([](const auto& e) { return e.name == "ssh:status"; }, 0ms, before).has_value());
    EXPECT_TRUE(std::filesystem::exists(m_remote / "assets" / "style.css"));
    EXPECT_FALSE(std::filesystem::exists(m_remote / ".env"));

    // No password is given when the host is created, so connecting fails for that reason, though
    // address, port and user are those of the server that worked above.
    const std::string password_host = ok("hosts_create", {{"input",
                                                           {{"label", "password target"},
                                                            {"address", "127.0.0.1"},
                                                            {"port", m_sshd.port()},
                                                            {"username", test_support::TestSshd::user},
                                                            {"authMethod", "password"}}}})["id"];
    const auto refused = finished_run(start_run(create_profile(
        {{"name", "password"}, {"hostId", password_host}, {"syncStrategy", "sftp"}, {"localPath", folder.string()}}))
                                          .value("id", ""));
    // The reason why connecting failed is carried into the step's message, after the hint that a
    // session is needed.
    EXPECT_EQ(refused["outcome"], "failed");
    EXPECT_EQ(refused["steps"][0]["errorMessage"],
              "SFTP sync needs an active SSH session for this host, and auto-connect failed: A password is required "
              "to connect.");
}

// Each profile pushes to a folder of its own, which holds both the bare repository and the files
// the hook lays out. Server and test share one file system, so results are read directly from that
// folder.
class DeployGitPushTest : public DeployRunCommandsTest {
protected:
    // A bare repository at <folder>/.git on the server with the pushing profile's hook; the profile.
    std::string git_push_profile(const std::filesystem::path& local, const std::filesystem::path& remote,
                                 json::Value extra = json::Value::object()) {
        std::filesystem::create_directories(remote);
        git_in(remote, {"init", "-q", "--bare", (remote / ".git").string()});
        // Has to come after git init: the test creates these files as root, while the push and the
        // hook run as the server's user, who must be able to write here.
        give_to_test_user(remote);
        json::Value fields{{"name", remote.filename().string()},
                           {"localPath", local.string()},
                           {"remotePath", remote.string()},
                           {"syncStrategy", "git_push"},
                           {"bareRepoUrl", "ssh://" + std::string(test_support::TestSshd::user) + "@127.0.0.1:" +
                                               std::to_string(m_sshd.port()) + (remote / ".git").string()},
                           {"hookInstallPath", (remote / ".git" / "hooks" / "post-receive").string()}};
        // Applied last, so a test's own fields replace the defaults above.
        fields.update(extra);
        return create_profile(fields);
    }

    // Asks the server's repository itself, so a push that was merely reported as done would be
    // noticed.
    std::string served_revision(const std::filesystem::path& remote) {
        return git_in(remote, {"--git-dir", (remote / ".git").string(), "rev-parse", "refs/heads/main"});
    }
};

// The order matters: the loop makes the first push of each profile, the failing hook then gets a
// new commit, and the last part needs the history that the spaced profile has already pushed.
TEST_F(DeployGitPushTest, PushesThroughTheHookAndReportsRefusals) {
    open_session();
    // From the project, and from a copy in a folder whose name has a blank.
    const auto spaced = m_dir.path() / "my project";
    // The copy includes the .git folder. Both projects start with the same commits and go their
    // own way afterwards, so the commit made in one below does not touch the other.
    std::filesystem::copy(m_project, spaced, std::filesystem::copy_options::recursive);
    std::string spaced_profile;
    for (const auto& [local, remote] : {std::pair{m_project, m_remote / "plain"}, std::pair{spaced, m_remote / "spaced"}}) {
        SCOPED_TRACE(local.string());
        const auto profile = git_push_profile(local, remote);
        // Remembered for the last part, which pushes to the same repository a second time.
        if (local == spaced)
            spaced_profile = profile;
        const auto run = finished_run(start_run(profile).value("id", ""));
        EXPECT_EQ(run["outcome"], "success") << json::write(run);
        EXPECT_EQ(served_revision(remote), git_in(local, {"rev-parse", "HEAD"}));
        // The ref shows that the push arrived. The file beside the repository shows that the hook
        // ran and checked the commit out.
        EXPECT_EQ(test_support::read_file(remote / "index.html"), "<h1>deployed</h1>\n");
    }

    // The hook's build fails on a new commit: git still accepts the push.
    const auto failing_remote = m_remote / "failing";
    // The command "false" does nothing but exit with 1. A post-receive hook runs when the refs are
    // already updated, so its failure cannot undo the push, and the run has to report the two
    // results separately.
    const auto failing = git_push_profile(m_project, failing_remote, {{"remoteBuildCommand", "false"}});
    std::ofstream(m_project / "index.html") << "<h1>second</h1>\n";
    git_in(m_project, {"commit", "-q", "-am", "second"});
    const auto failed = finished_run(start_run(failing).value("id", ""));
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(step_named(failed, "Push")["errorMessage"],
              "The push was accepted, but the post-receive hook did not finish the deployment.");

    // History rewritten locally: the server refuses a non-fast-forward push.
    git_in(spaced, {"commit", "-q", "--amend", "-m", "rewritten"});
    // Amending replaced the newest commit with another one. The server's main still points to the
    // old commit, which is no ancestor of the new one, so git would have to drop it.
    const auto rejected_run = finished_run(start_run(spaced_profile).value("id", ""));
    const auto push = step_named(rejected_run, "Push");
    EXPECT_EQ(push["status"], "failed");
    EXPECT_EQ(push["exitCode"], 1);
    // The word comes from git's own report on the ref, which must reach the step unshortened
    // enough to explain the refusal.
    EXPECT_NE(push["stderr"].get<std::string>().find("rejected"), std::string::npos) << json::write(push);
}

// After one normal deploy the branch name "*" is tried in two ways: through the update command,
// and written directly into the database, where the update command's check never sees it.
TEST_F(DeployGitPushTest, ABranchGitRefusesIsNeitherSavedNorPushedNorRolledBack) {
    open_session();
    // A branch the server must never see.
    git_in(m_project, {"checkout", "-q", "-b", "unpublished"});
    // This commit exists on the side branch alone. Were every branch pushed, a second ref would
    // appear on the server.
    std::ofstream(m_project / "draft.txt") << "not for the server\n";
    git_in(m_project, {"add", "draft.txt"});
    git_in(m_project, {"commit", "-q", "-m", "draft"});
    git_in(m_project, {"checkout", "-q", "main"});

    const auto remote = m_remote / "site";
    const auto profile = git_push_profile(m_project, remote);
    const auto deployed = finished_run(start_run(profile).value("id", ""));
    ASSERT_EQ(deployed["outcome"], "success") << json::write(deployed);
    // Lists each ref with its commit, so one comparison notices a ref that was added, moved or
    // removed.
    const auto server_refs = [&] {
        return git_in(remote, {"--git-dir", (remote / ".git").string(), "for-each-ref", "--format=%(refname) %(objectname)"});
    };
    const auto refs_before = server_refs();
    // The text must be this one line, which shows that the normal deploy pushed main and nothing
    // else.
    EXPECT_EQ(refs_before, "refs/heads/main " + git_in(m_project, {"rev-parse", "main"}));

    const std::string refused = error_record("VALIDATION", "Branch name is not a valid git branch name.");
    // Starts from the stored profile and changes one field, so the branch name is the sole reason
    // for the refusal.
    auto input = ok("deploy_profiles_get", {{"id", profile}});
    input["branch"] = "*";
    EXPECT_EQ(rejected_text("deploy_profiles_update", {{"id", profile}, {"input", input}}), refused);
    // Stored before the rule: "*" made the refspec refs/heads/*:refs/heads/* and pushed every branch.
    m_db.execute("UPDATE deploy_profiles SET branch = '*' WHERE id = '" + profile + "'");
    // Each of these commands reads the branch from the stored profile, so each has to refuse it by
    // itself, with the same record the update gives.
    for (const char* command : {"deploy_plan_build", "deploy_run_start", "deploy_rollback_preview", "deploy_rollback_start"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(rejected_text(command, {{"args", {{"profileId", profile}}}}), refused);
    }
    // The one row is the deploy made above. The refused calls must not leave a run behind.
    EXPECT_EQ(run_rows(), 1u);
    EXPECT_EQ(server_refs(), refs_before);
}

// Both ways into a deploy are tried for each pattern: saving it through the update command, and
// planning or starting with a row that already holds it.
TEST_F(DeployRunCommandsTest, AnExcludeRsyncReadsAsARuleIsNeitherSavedNorSent) {
    const std::string refused =
        error_record("VALIDATION", "Exclude patterns contain shell metacharacters that cannot be transferred safely.");
    const auto profile = create_profile();
    // rsync takes "+ " and "- " at the start of a pattern as include and exclude rules, and a lone
    // "!" as a command to clear the list. The second entry has blanks around it, which must not
    // hide it from the check.
    for (const std::string pattern : {"!", " ! ", "+ .env", "- index.html"}) {
        SCOPED_TRACE("pattern \"" + pattern + "\"");
        auto input = ok("deploy_profiles_get", {{"id", profile}});
        // The harmless pattern stands first, so a check that looked at the first entry alone would
        // let the list through.
        input["excludePatterns"] = {"dist", pattern};
        EXPECT_EQ(rejected_text("deploy_profiles_update", {{"id", profile}, {"input", input}}), refused);
        // Stored before the rule: "!" cleared rsync's list and sent .env and x.pem.
        m_db.execute("UPDATE deploy_profiles SET exclude_patterns = json_array('dist', '" + pattern + "') WHERE id = '" +
                     profile + "'");
        for (const char* command : {"deploy_plan_build", "deploy_run_start"})
            EXPECT_EQ(rejected_text(command, {{"args", {{"profileId", profile}}}}), refused) << command;
    }
    // Looked at after all four patterns: no start left a run, and not a single file reached the
    // server.
    EXPECT_EQ(run_rows(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(m_remote));
}

TEST_F(DeployRunCommandsTest, RsyncExitStatusIsTheStepsExitCode) {
    // A folder on the server the test user may not write into: rsync ends with 23.
    std::filesystem::create_directories(m_project / "locked");
    std::ofstream(m_project / "locked" / "file.txt") << "x";
    std::filesystem::create_directories(m_remote / "locked");
    // Read, write and enter for the owner, read and enter for the others (0755). Owned by root,
    // the folder lets the server's test user look inside but not create file.txt.
    std::filesystem::permissions(m_remote / "locked", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_exec);
    ASSERT_EQ(test_support::run_program({"chown", "root:root", (m_remote / "locked").string()}).status, 0);
    const auto run = finished_run(start_run(create_profile()).value("id", ""));
    EXPECT_EQ(run["outcome"], "failed");
    EXPECT_EQ(run["steps"][0]["status"], "failed");
    // rsync uses 23 for a transfer that was partly done. The number is passed on as it is, and a
    // partial transfer still fails the step and the run.
    EXPECT_EQ(run["steps"][0]["exitCode"], 23) << json::write(run["steps"][0]);
}

// A run has nobody to answer a question about the key, so it must fail with a message that names
// the server and what to do.
TEST_F(DeployRunCommandsTest, ANewServerKeyTheUserHasNotSeenFailsTheSyncWithoutAPrompt) {
    m_sshd.restart_with_new_host_key();
    // Taken after the server's restart, so the search for a prompt below covers the events of the
    // run and nothing earlier.
    const auto before = m_events.all().size();
    const auto run = finished_run(start_run(create_profile()).value("id", ""));
    EXPECT_EQ(run["outcome"], "failed");
    EXPECT_EQ(run["steps"][0]["errorMessage"], "The server key of 127.0.0.1:" + std::to_string(m_sshd.port()) +
                                                   " is not trusted. Connect to the host in a terminal tab first to "
                                                   "review it.");
    // Looked up after the run has ended. A prompt sent on the way would already be recorded, so no
    // waiting is needed to show there was none.
    EXPECT_FALSE(
        m_events.wait_for([](const auto& e) { return e.name == "ssh:host-key"; }, 0ms, before).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(m_remote));
}

// The first part starts a profile twice at once. The second starts an atomic profile with a plan
// that still holds, then with one that an edit has made stale.
TEST_F(DeployRunCommandsTest, OneRunPerProfileAndTheApprovedPlanMustStillHold) {
    // The build's 3 seconds keep the run going while the second start and the count below are
    // made.
    const auto busy = create_profile({{"name", "busy"}, {"buildLocal", true}, {"buildCommand", "sleep 3"}});
    const auto run_id = start_run(busy).value("id", "");
    EXPECT_EQ(rejected_text("deploy_run_start", {{"args", {{"profileId", busy}}}}), busy_profile);
    EXPECT_EQ(run_rows(), 1u);
    // The result does not matter here. The wait makes sure the first run is over before the next
    // profile is deployed.
    finished_run(run_id);

    const auto atomic = create_profile(
        {{"name", "atomic"}, {"releaseStrategy", "atomic"}, {"restartCommand", "echo one"}, {"remotePath", (m_remote / "a").string()}});
    const auto reviewed = ok("deploy_plan_build", {{"args", {{"profileId", atomic}}}});
    const auto accepted = start_run(atomic, {{"plan", reviewed}});
    EXPECT_EQ(accepted["outcome"], "pending");
    // The start gave the run a release id of its own and still accepted the reviewed plan, so the
    // id is not part of the comparison. If it were, no reviewed atomic plan could ever be started.
    EXPECT_NE(accepted["releaseId"], reviewed["releaseId"]);
    finished_run(accepted.value("id", ""));

    // A new plan of the unchanged profile. The update after it turns "echo one" into "echo two",
    // which the plan sent along does not contain.
    const auto shown = ok("deploy_plan_build", {{"args", {{"profileId", atomic}}}});
    update_profile(atomic, {{"restartCommand", "echo two"}});
    EXPECT_EQ(rejected_text("deploy_run_start", {{"args", {{"profileId", atomic}, {"plan", shown}}}}), plan_changed);
    // One run of the busy profile and one accepted atomic run. Neither refused start added a row.
    EXPECT_EQ(run_rows(), 2u);
}

TEST_F(DeployRunCommandsTest, ListGetTriggerAndTheDeploySwitch) {
    const auto profile = create_profile();
    const struct {
        json::Value triggered_by;
        const char* stored;
    } triggers[] = {{"AI_PROPOSAL", "user"}, {"ai_proposal", "ai_proposal"}, {nullptr, "user"}, {"", "user"}};
    // The known value is matched exactly, including case: "ai_proposal" is kept, while
    // "AI_PROPOSAL", null and an empty text all become "user". Each run is finished before the
    // next, since a profile allows one at a time.
    for (const auto& t : triggers) {
        SCOPED_TRACE(json::write(t.triggered_by));
        const auto run = finished_run(start_run(profile, {{"triggeredBy", t.triggered_by}}).value("id", ""));
        EXPECT_EQ(run["triggeredBy"], t.stored);
    }

    // A limit of 0 is raised to 1: one of the four runs comes back, neither none nor all.
    EXPECT_EQ(ok("deploy_run_list", {{"args", {{"limit", 0}}}}).size(), 1u);
    const auto all = ok("deploy_run_list", {{"args", json::Value::object()}});
    EXPECT_EQ(all.size(), 4u);
    // Newest first. Equal times are allowed, as two short runs can share a timestamp.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1]["startedAt"].get<std::int64_t>(), all[i]["startedAt"].get<std::int64_t>());
    EXPECT_EQ(ok("deploy_run_list", {{"args", {{"profileId", "nope"}}}}), json::Record::array());
    EXPECT_EQ(rejected_text("deploy_run_get", {{"runId", "x"}}), error_record("NOT_FOUND", "Deploy run was not found."));

    set_deploy_enabled(false);
    // The get call uses the id of an existing run. With an unknown one it would be refused anyway,
    // and the effect of the switch would not show.
    const std::pair<const char*, json::Value> calls[] = {
        {"deploy_run_start", {{"args", {{"profileId", profile}}}}},
        {"deploy_run_cancel", {{"runId", "x"}}},
        {"deploy_run_get", {{"runId", all[0]["id"]}}},
        {"deploy_run_list", {{"args", json::Value::object()}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejected_text(name, args), deploy_switched_off);
    }
    // Switched on again because the list is refused as well while it is off. Four rows show that
    // the refused start created none.
    set_deploy_enabled(true);
    EXPECT_EQ(run_rows(), 4u);
}

} // namespace
