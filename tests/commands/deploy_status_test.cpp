// deploy_status, deploy_diff and deploy_commit dispatched in-process: the live revision read over
// the host's terminal session on a real sshd (git on the server side, as the test user), what is
// stored on the profile, the masked diff and the commit of a real local repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "command_harness.h"
#include "deploy_run_fixture.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"

namespace {

using test_support::error_record;
using test_support::git_in;
using test_support::give_to_test_user;

// Expected alike from all three commands once the project folder is gone.
const std::string no_local_folder = error_record("VALIDATION", "Local path does not exist.");
// A plain text and no error record, because it comes as the note inside a successful answer.
const std::string connect_first = "Connect to the host first \u2014 Deploy probes the live SSH session.";

// The server's folders are ordinary local ones, so a test can prepare a repository there and then
// compare three things: the command's answer, the row stored on the profile, and the server's log,
// which shows the connection that was used.
class DeployStatusTest : public test_support::DeployRunTest {
protected:
    // A clone of the project on the server side, owned by the server's user.
    std::filesystem::path server_clone(const std::string& name) {
        // The clone has the project's commits of this moment. Commits made in the project later
        // leave it behind, which the commit test relies on.
        const auto path = m_remote / name;
        git_in(m_remote, {"clone", "-q", m_project.string(), path.string()});
        // The clone is made as root, but the server's git runs as the test user, and git refuses
        // to work in a repository that belongs to someone else.
        give_to_test_user(m_remote);
        return path;
    }
    json::Record status(const std::string& profile) { return ok("deploy_status", {{"id", profile}}); }
    json::Record stored(const std::string& profile) { return ok("deploy_profiles_get", {{"id", profile}}); }

    // The client port of each session of this kind ("shell", "command") the server started from
    // the log's byte `from` on, in order.
    std::vector<std::string> started_ports(const std::string& kind, std::size_t from = 0) const {
        // Both the text and the expression are kept in named variables, because the iterator
        // refers to them for as long as the loop runs.
        const auto log = m_sshd.log();
        const std::regex started("Starting session: " + kind + " [^\n]*from [0-9.]+ port ([0-9]+) id");
        std::vector<std::string> ports;
        // An offset beyond the end is cut to the log's length, which gives an empty result and not
        // an iterator out of range.
        for (std::sregex_iterator it(log.begin() + std::min(from, log.size()), log.end(), started), end; it != end; ++it)
            ports.push_back((*it)[1]);
        return ports;
    }
};

// A missing session is no error: the command answers, stores the local half and explains the other
// half in a note.
TEST_F(DeployStatusTest, WithoutASessionTheLocalStateIsStoredAndTheLiveRevisionIsUnavailable) {
    const auto profile = create_profile({{"remotePath", server_clone("site").string()}});
    const auto head = git_in(m_project, {"rev-parse", "HEAD"});
    test_support::LogCapture log;

    const auto answer = status(profile);
    EXPECT_EQ(answer["profileId"], profile);
    EXPECT_EQ(answer["local"]["revision"], head);
    EXPECT_EQ(answer["local"]["branch"], "main");
    EXPECT_EQ(answer["local"]["dirty"], false);
    // The written texts are compared, so a missing or additional field fails too. The time is 0
    // because the server was never asked.
    EXPECT_EQ(json::write(answer["remote"]),
              json::write(json::Record{{"revision", nullptr}, {"source", "unavailable"}, {"probedAt", 0}, {"note", connect_first}}));
    EXPECT_TRUE(answer["aheadBy"].is_null());
    EXPECT_EQ(log.count("remote revision probe failed"), 1u);

    // What could be read locally is saved. The remote columns stay null, and the 0 of the answer
    // is not stored as a probe time.
    const auto row = stored(profile);
    EXPECT_EQ(row["lastLocalRevision"], head);
    EXPECT_EQ(row["lastLocalBranch"], "main");
    EXPECT_TRUE(row["lastRemoteRevision"].is_null());
    EXPECT_TRUE(row["lastRemoteProbeAt"].is_null());
}

// One profile is pointed at three folders in turn, so the revision stored by the second is still
// there when the third turns out to be no repository.
TEST_F(DeployStatusTest, TheLiveSessionReadsTheServerHeadAndAMissingRepositoryKeepsTheLastOne) {
    open_session();
    const auto head = git_in(m_project, {"rev-parse", "HEAD"});
    const auto profile = create_profile();
    // The path reaches the server's git as one word, a single quote and blanks included.
    for (const std::string name : {"site", "it's a site"}) {
        SCOPED_TRACE(name);
        update_profile(profile, {{"remotePath", server_clone(name).string()}});
        const auto answer = status(profile);
        EXPECT_EQ(answer["remote"]["source"], "probe") << json::write(answer);
        EXPECT_EQ(answer["remote"]["revision"], head);
        EXPECT_TRUE(answer["remote"]["note"].is_null());
        EXPECT_GT(answer["remote"]["probedAt"].get<std::int64_t>(), 0);
        // Both sides are on the same commit, so the count is a real 0. It is null when the
        // revision is unknown.
        EXPECT_EQ(answer["aheadBy"], 0);
        const auto row = stored(profile);
        EXPECT_EQ(row["lastRemoteRevision"], head);
        // The answer and the row must carry the same time, taken once for the probe.
        EXPECT_EQ(row["lastRemoteProbeAt"], answer["remote"]["probedAt"]);
    }

    // The parent folder of the clones, which is no repository itself.
    update_profile(profile, {{"remotePath", m_remote.string()}});
    const auto answer = status(profile);
    EXPECT_EQ(answer["remote"]["source"], "unavailable");
    EXPECT_TRUE(answer["remote"]["revision"].is_null());
    EXPECT_EQ(answer["remote"]["note"], "Remote path is not a Git repository.");
    // The server was reached and did answer, so there is a probe time, unlike the case without a
    // session where it is 0.
    EXPECT_GT(answer["remote"]["probedAt"].get<std::int64_t>(), 0);
    EXPECT_TRUE(answer["aheadBy"].is_null());
    EXPECT_EQ(stored(profile)["lastRemoteRevision"], head);
}

TEST_F(DeployStatusTest, TheProbeAndOneShotCommandsGoToTheHostsLatestSession) {
    const auto profile = create_profile({{"remotePath", server_clone("site").string()}});
    // Session ids are random: sessions are added until the latest one's id is not the smallest, so
    // that the choice by connect time and a choice by id part.
    std::vector<std::string> ids;
    while (ids.size() < 2 || std::ranges::min(ids) == ids.back()) {
        // With random ids the newest of n is the smallest with a chance of 1/n. To reach this
        // limit that must happen at each size from 2 to 8, a chance of 1 in 40320, so the limit
        // guards against ids that are not random.
        ASSERT_LT(ids.size(), 8u);
        ids.push_back(open_session());
    }
    // The server has started each session's shell before its connect answers.
    const auto shells = started_ports("shell");
    // Also makes sure that back() below has an element to return.
    ASSERT_GE(shells.size(), ids.size()) << m_sshd.log();
    // Each connection has its own client port, so the port tells which session a later command
    // used.
    const auto latest = shells.back();

    // Marks the log's present end, so the check below sees the commands of this one status call.
    auto from = m_sshd.log().size();
    EXPECT_EQ(status(profile)["remote"]["source"], "probe");
    // Equal to a list of one: exactly one command was run, and it went over the latest connection.
    EXPECT_EQ(started_ports("command", from), std::vector<std::string>{latest}) << m_sshd.log();

    from = m_sshd.log().size();
    auto ssh = m_app.state.find<services::ssh::service::SshService>();
    // Calls the service directly, without a deploy command in between, and waits for the result.
    // The program "true" prints nothing and succeeds.
    auto ran = runtime::block_on(ssh->exec_on_host(m_host_id, "true", 20'000, 1024));
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(started_ports("command", from), std::vector<std::string>{latest}) << m_sshd.log();
}

// A session is open, so a probe would be possible. That it is not made can then be put down to the
// missing folder alone.
TEST_F(DeployStatusTest, ADeletedLocalFolderIsRefusedBeforeAnythingIsProbed) {
    open_session();
    const auto profile = create_profile({{"remotePath", server_clone("site").string()}});
    // Removed after the clone and the profile have been made, as the clone is taken from it.
    std::filesystem::remove_all(m_project);
    test_support::LogCapture log;

    const std::pair<const char*, json::Value> calls[] = {
        {"deploy_status", {{"id", profile}}},
        {"deploy_diff", {{"id", profile}, {"paths", json::Value::array()}}},
        {"deploy_commit", {{"args", {{"profileId", profile}, {"message", "fix"}}}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejected(name, args), no_local_folder);
    }
    // The two checks belong together: no line in the log rules out a probe that failed, and the
    // empty time rules out one that succeeded.
    EXPECT_EQ(log.count("remote revision probe failed"), 0u);
    EXPECT_TRUE(stored(profile)["lastRemoteProbeAt"].is_null());
}

TEST_F(DeployStatusTest, TheDiffIsMaskedAndNarrowedToTheGivenPaths) {
    // Both files are committed first and changed afterwards, so that the diff has an old state to
    // compare with. One name has a blank in it.
    std::ofstream(m_project / "a b.txt") << "one\n";
    std::ofstream(m_project / "app.conf") << "PORT=80\n";
    git_in(m_project, {"add", "-A"});
    git_in(m_project, {"commit", "-q", "-m", "files"});
    std::ofstream(m_project / "a b.txt") << "two\n";
    std::ofstream(m_project / "app.conf") << "PORT=80\nPASSWORD=hunter2\n";
    const auto profile = create_profile();

    // An empty list and null both mean the whole tree.
    for (const json::Value& paths : {json::Value::array(), json::Value(nullptr)}) {
        const auto whole = ok("deploy_diff", {{"id", profile}, {"paths", paths}}).get<std::string>();
        // The line breaks on both sides pin the entire added line: the diff's plus sign and the
        // name stay, and the value alone is replaced.
        EXPECT_NE(whole.find("\n+PASSWORD=[REDACTED]\n"), std::string::npos) << whole;
        EXPECT_EQ(whole.find("hunter2"), std::string::npos);
        EXPECT_NE(whole.find("+two\n"), std::string::npos);
    }
    // The name with the blank has to reach git as one path. Split in two, it would match neither
    // file.
    const auto one = ok("deploy_diff", {{"id", profile}, {"paths", json::Value::array({"a b.txt"})}}).get<std::string>();
    EXPECT_NE(one.find("diff --git a/a b.txt b/a b.txt\n"), std::string::npos) << one;
    EXPECT_NE(one.find("+two\n"), std::string::npos);
    EXPECT_EQ(one.find("app.conf"), std::string::npos);
    EXPECT_EQ(rejected("deploy_diff", {{"id", "deploy_nope"}}),
              error_record("NOT_FOUND", "Deploy profile was not found."));
}

// Goes through two refusals that must leave the history alone, then one commit whose answer has
// the same form as that of deploy_status.
TEST_F(DeployStatusTest, ACommitTakesTheTrimmedMessageAndAnswersTheNewStatus) {
    open_session();
    const auto live = git_in(m_project, {"rev-parse", "HEAD"});
    const auto profile = create_profile({{"remotePath", server_clone("site").string()}});
    const auto commit = [&](const std::string& message) {
        return json::Value{{"args", {{"profileId", profile}, {"message", message}}}};
    };
    EXPECT_EQ(rejected("deploy_commit", commit("fix")),
              error_record("VALIDATION", "Nothing to commit \u2014 the working tree is clean."));

    std::ofstream(m_project / "index.html") << "<h1>changed</h1>\n";
    // One character above the limit of 500. The tree has a change by now, so the length is the
    // sole reason for the refusal.
    EXPECT_EQ(rejected("deploy_commit", commit(std::string(501, 'x'))),
              error_record("VALIDATION", "Commit message is too long (max 500 characters)."));
    EXPECT_EQ(git_in(m_project, {"rev-parse", "HEAD"}), live);

    const auto answer = ok("deploy_commit", commit("  fix  "));
    const auto head = git_in(m_project, {"rev-parse", "HEAD"});
    // A commit was made, and the checks below compare with it. The blanks around the message must
    // not be in its subject line.
    EXPECT_NE(head, live);
    EXPECT_EQ(git_in(m_project, {"log", "-1", "--format=%s"}), "fix");
    EXPECT_EQ(answer["profileId"], profile);
    EXPECT_EQ(answer["local"]["revision"], head);
    EXPECT_EQ(answer["local"]["dirty"], false);
    // The server still has the earlier commit: no count is made between differing revisions.
    EXPECT_EQ(answer["remote"]["revision"], live);
    EXPECT_TRUE(answer["aheadBy"].is_null());
    // The commit command also updates the profile, without a separate status call.
    EXPECT_EQ(stored(profile)["lastLocalRevision"], head);
}

TEST_F(DeployStatusTest, WithDeployOffNothingIsReadProbedOrCommitted) {
    open_session();
    const auto profile = create_profile({{"remotePath", server_clone("site").string()}});
    // Gives the diff something to show and the commit something to take, so the refusals cannot
    // come from a clean tree.
    std::ofstream(m_project / "index.html") << "<h1>changed</h1>\n";
    const auto before = stored(profile);
    set_deploy_enabled(false);
    const std::pair<const char*, json::Value> calls[] = {
        {"deploy_status", {{"id", profile}}},
        {"deploy_diff", {{"id", profile}}},
        {"deploy_commit", {{"args", {{"profileId", profile}, {"message", "fix"}}}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejected(name, args),
                  error_record("FORBIDDEN", "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy."));
    }
    set_deploy_enabled(true);
    // The row is compared as a whole, so no column may have been touched by the refused calls.
    EXPECT_EQ(stored(profile), before);
    // Output from git means the change is still uncommitted.
    EXPECT_NE(git_in(m_project, {"status", "--short"}), "");
}

} // namespace
