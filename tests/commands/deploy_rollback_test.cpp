// Rollbacks dispatched in-process against a real sshd: the refusals (a profile that deploys in
// place, no earlier successful deploy, a profile busy with another run, a changed plan, stored
// revisions that are no commit id), an atomic rollback that repoints `current` and is where a later
// failed health check returns to, a git push rollback over ssh:// through the hook, and both
// commands with the deploy switch off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_harness.h"
#include "deploy_run_fixture.h"
#include "support/files.h"
#include "support/http_server.h"

// Named: the command tests are compiled together, and their helpers would meet.
namespace deploy_rollback_test {
namespace {

using test_support::error_record;
using test_support::git_in;
using test_support::give_to_test_user;

const std::string direct_refused = error_record(
    "VALIDATION",
    "Rollback needs either a git_push profile or an atomic rsync/sftp profile. Direct (in-place) rsync/sftp profiles "
    "keep no previous release to revert to — switch the profile to atomic releases to enable instant rollback.");
const std::string plan_changed =
    error_record("CONFLICT", "The deploy plan changed after it was reviewed. Review the new plan and start again.");

class DeployRollbackCommandsTest : public test_support::DeployRunTest {
protected:
    std::string rejected_text(std::string name, json::Value args) { return rejected(std::move(name), std::move(args)); }

    std::size_t run_rows() { return ok("deploy_run_list", {{"args", {{"limit", 200}}}}).size(); }

    json::Record deployed(const std::string& profile) {
        auto run = finished_run(start_run(profile).value("id", ""));
        EXPECT_EQ(run["outcome"], "success") << json::write(run);
        return run;
    }

    void commit_page(const std::string& text) {
        std::ofstream(m_project / "index.html") << text;
        git_in(m_project, {"commit", "-q", "-am", text});
    }

    static json::Value args(const std::string& profile, json::Value extra = json::Value::object()) {
        json::Value out{{"profileId", profile}};
        out.update(extra);
        return {{"args", out}};
    }
};

TEST_F(DeployRollbackCommandsTest, RefusedInPlaceWithoutATargetAndWhileTheProfileIsBusy) {
    open_session();
    const auto direct = create_profile({{"name", "direct"}});
    for (const char* command : {"deploy_rollback_preview", "deploy_rollback_start"})
        EXPECT_EQ(rejected_text(command, args(direct)), direct_refused) << command;

    const auto atomic = create_profile({{"name", "atomic"}, {"releaseStrategy", "atomic"}});
    EXPECT_EQ(json::write(ok("deploy_rollback_preview", args(atomic))), R"({"plan":null,"previousLiveRevision":null})");
    EXPECT_EQ(rejected_text("deploy_rollback_start", args(atomic)),
              error_record("VALIDATION", "No previous successful run to roll back to."));
    EXPECT_EQ(run_rows(), 0u);

    deployed(atomic);
    update_profile(atomic, {{"buildLocal", true}, {"buildCommand", "sleep 5"}});
    const auto busy = start_run(atomic).value("id", "");
    EXPECT_EQ(rejected_text("deploy_rollback_start", args(atomic)),
              error_record("CONFLICT", "Another deploy or rollback of this profile is still running."));
    EXPECT_EQ(run_rows(), 2u);
    finished_run(busy);
}

TEST_F(DeployRollbackCommandsTest, AtomicRollbackRepointsCurrentAndALaterFailedHealthCheckReturnsThere) {
    open_session();
    test_support::HttpServer peer(m_project);
    const auto profile = create_profile({{"releaseStrategy", "atomic"}, {"healthCheckUrl", peer.url("/index.html")}});
    const auto a = deployed(profile);
    commit_page("<h1>b</h1>\n");
    const auto b = deployed(profile);
    ASSERT_NE(a["liveRevisionAfter"], b["liveRevisionAfter"]);
    const std::string release_a = a["releaseId"];

    const auto started = ok("deploy_rollback_start", args(profile, {{"beforeRunId", b["id"]}}));
    EXPECT_EQ(started["kind"], "rollback");
    EXPECT_EQ(started["outcome"], "pending");
    EXPECT_EQ(started["rollbackOfRunId"], a["id"]);
    EXPECT_EQ(started["releaseId"], release_a);
    ASSERT_EQ(started["steps"].size(), 1u);
    EXPECT_TRUE(started["steps"][0]["id"].get<std::string>().starts_with("rollback_activate_"));
    EXPECT_EQ(started["steps"][0]["summary"], "Repoint current → releases/" + release_a + " and restart");

    const auto restored = finished_run(started.value("id", ""));
    EXPECT_EQ(restored["outcome"], "success") << json::write(restored);
    EXPECT_EQ(std::filesystem::read_symlink(m_remote / "current"), m_remote / "releases" / release_a);
    EXPECT_EQ(restored["liveRevisionAfter"], a["liveRevisionAfter"]);
    EXPECT_EQ(ok("deploy_profiles_get", {{"id", profile}})["lastRemoteRevision"], a["liveRevisionAfter"]);
    // A rollback is never a target: the newest deploy still is.
    EXPECT_EQ(ok("deploy_rollback_preview", args(profile))["plan"]["rollbackOfRunId"], b["id"]);

    const test_support::ClosedPort closed;
    update_profile(profile, {{"healthCheckUrl", closed.http_url()}});
    const auto c = finished_run(start_run(profile).value("id", ""));
    EXPECT_EQ(c["outcome"], "failed");
    EXPECT_EQ(c["steps"].back()["summary"], "Auto-rollback: restore releases/" + release_a + " after failed health check");
    EXPECT_EQ(c["steps"].back()["status"], "success") << json::write(c["steps"].back());
    EXPECT_EQ(std::filesystem::read_symlink(m_remote / "current"), m_remote / "releases" / release_a);
}

TEST_F(DeployRollbackCommandsTest, GitPushRollbackPushesTheFirstCommitBackThroughTheHook) {
    open_session();
    const auto remote = m_remote / "site";
    std::filesystem::create_directories(remote);
    git_in(remote, {"init", "-q", "--bare", (remote / ".git").string()});
    give_to_test_user(remote);
    const auto profile = create_profile(
        {{"remotePath", remote.string()},
         {"syncStrategy", "git_push"},
         {"bareRepoUrl", "ssh://" + std::string(test_support::TestSshd::user) + "@127.0.0.1:" +
                             std::to_string(m_sshd.port()) + (remote / ".git").string()},
         {"hookInstallPath", (remote / ".git" / "hooks" / "post-receive").string()}});
    const auto served = [&] { return git_in(remote, {"--git-dir", (remote / ".git").string(), "rev-parse", "refs/heads/main"}); };

    const auto first = deployed(profile);
    commit_page("<h1>second</h1>\n");
    const auto second = deployed(profile);
    ASSERT_EQ(served(), second["liveRevisionAfter"]);

    const auto preview = ok("deploy_rollback_preview", args(profile, {{"beforeRunId", second["id"]}}));
    EXPECT_EQ(preview["previousLiveRevision"], first["liveRevisionAfter"]);
    const auto& step = preview["plan"]["steps"][0];
    EXPECT_NE(step["command"].get<std::string>().find(" --no-verify "), std::string::npos);
    EXPECT_EQ(step["preview"].get<std::string>().find("--no-verify"), std::string::npos);

    // What the target recorded is checked again when the plan is built.
    const struct {
        const char* stored;
        const char* refusal;
    } stored[] = {{"abc12", "Rollback target revision must be a full or short commit SHA."},
                  {"abcdefz", "Rollback target revision must be hex."}};
    for (const auto& s : stored) {
        m_db.execute("UPDATE deploy_runs SET live_revision_after = '" + std::string(s.stored) + "' WHERE id = '" +
                     first["id"].get<std::string>() + "'");
        EXPECT_EQ(rejected_text("deploy_rollback_preview", args(profile, {{"beforeRunId", second["id"]}})),
                  error_record("VALIDATION", s.refusal));
    }
    m_db.execute("UPDATE deploy_runs SET live_revision_after = '" + first["liveRevisionAfter"].get<std::string>() +
                 "' WHERE id = '" + first["id"].get<std::string>() + "'");

    const auto started =
        ok("deploy_rollback_start", args(profile, {{"beforeRunId", second["id"]}, {"plan", preview["plan"]}}));
    const auto rolled_back = finished_run(started.value("id", ""));
    EXPECT_EQ(rolled_back["outcome"], "success") << json::write(rolled_back);
    EXPECT_EQ(served(), preview["previousLiveRevision"]);
    EXPECT_EQ(test_support::read_file(remote / "index.html"), "<h1>deployed</h1>\n");
    EXPECT_EQ(rolled_back["liveRevisionAfter"], first["liveRevisionAfter"]);

    // A third deploy changes the target: the reviewed plan no longer holds.
    commit_page("<h1>third</h1>\n");
    deployed(profile);
    const auto rows = run_rows();
    EXPECT_EQ(rejected_text("deploy_rollback_start",
                            args(profile, {{"beforeRunId", second["id"]}, {"plan", preview["plan"]}})),
              plan_changed);
    EXPECT_EQ(run_rows(), rows);
}

TEST_F(DeployRollbackCommandsTest, BothCommandsAreRefusedWithDeployOff) {
    const auto profile = create_profile({{"releaseStrategy", "atomic"}});
    set_deploy_enabled(false);
    for (const char* command : {"deploy_rollback_preview", "deploy_rollback_start"})
        EXPECT_EQ(rejected_text(command, args(profile)),
                  error_record("FORBIDDEN", "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy."))
            << command;
    set_deploy_enabled(true);
    EXPECT_EQ(run_rows(), 0u);
}

} // namespace
} // namespace deploy_rollback_test
