// Rollback plans: the git push vector with its checks on the branch and the target revision, the
// leased push the run executes, the atomic repoint with and without a restart command, and the
// choice of the target among stored runs (only successful deploys, "beforeRunId" leaving out one
// run), with the automatic rollback's release choice that also counts manual rollbacks.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/deploy/plan.h"
#include "services/deploy/profiles.h"
#include "services/deploy/rollback.h"
#include "storage/repositories/deploy_runs.h"
#include "support/database.h"
#include "support/deploy_rows.h"

namespace {

namespace plan = services::deploy::plan;
namespace rollback = services::deploy::rollback;
namespace repo = storage::repositories::deploy_runs;
using namespace services::deploy::model;

// Forty hex digits, the length of a full SHA-1 commit id. Its first seven, "0123456", are what the
// summary and short_sha are expected to show.
const std::string sha = "0123456789abcdef0123456789abcdef01234567";

// The base for both kinds of profile in these tests. The plans are only built and compared, never
// run, so the paths and the URL need not exist.
DeployProfile git_profile() {
    DeployProfile profile;
    profile.id = "deploy_1";
    profile.settings.host_id = "host_1";
    profile.settings.local_path = "/home/u/site";
    profile.settings.remote_path = "/srv/app";
    profile.settings.environment = DeployEnvironment::Staging;
    profile.settings.branch = "main";
    profile.settings.sync_strategy = DeploySyncStrategy::GitPush;
    profile.settings.bare_repo_url = "ssh://git@h/srv/app.git";
    return profile;
}

// The remote path has spaces at its ends and an apostrophe inside, so one value tests both the
// trimming of the root and the shell quoting. The repository URL is removed, which shows that an
// atomic rollback does not need one.
DeployProfile atomic_profile() {
    auto profile = git_profile();
    profile.settings.sync_strategy = DeploySyncStrategy::Rsync;
    profile.settings.release_strategy = DeployReleaseStrategy::Atomic;
    profile.settings.remote_path = " /srv/it's app/ ";
    profile.settings.bare_repo_url.reset();
    return profile;
}

// Gives an empty text for success, so accepted and refused rows can share one table: an empty
// refusal means that the vector must be built.
std::string message_of(const Result<services::deploy::git_push::GitPushArgv>& built) {
    return built ? "" : built.error().message;
}

TEST(RollbackPush, TheRevisionMustBeAtLeastSevenHexDigits) {
    const auto no_url = [] {
        auto profile = git_profile();
        profile.settings.bare_repo_url.reset();
        return profile;
    }();
    const auto branched = [](std::string branch) {
        auto profile = git_profile();
        profile.settings.branch = std::move(branch);
        return profile;
    };
    // Length is checked before content. "abcdef" has six characters and fails on length, while
    // "abcdefz" has seven, passes that check and fails on the "z". Upper case is accepted, and so
    // are 80 digits, so a full id's length is not an upper limit. The hex rule also keeps spaces
    // and options out of the refspec. The row with "main:x" and "abc" has two errors and reports
    // the branch, so the branch is checked before the revision.
    const struct {
        DeployProfile profile;
        std::string revision;
        std::string refusal;
    } cases[] = {
        {git_profile(), "abcdef1", ""},
        {git_profile(), "ABCDEF0123", ""},
        {git_profile(), sha + sha, ""},
        {git_profile(), "abcdef", "Rollback target revision must be a full or short commit SHA."},
        {git_profile(), "abc12", "Rollback target revision must be a full or short commit SHA."},
        {git_profile(), "abcdefz", "Rollback target revision must be hex."},
        {git_profile(), "abcdef1 --exec=x", "Rollback target revision must be hex."},
        // The URL comes first, whatever the revision.
        {no_url, "abc", "git push profiles need a bareRepoUrl."},
        // A branch stored before git's rules applied: "*" would push every local branch.
        {branched("*"), "abcdef1", "Branch name is not a valid git branch name."},
        {branched("main:x"), "abc", "Branch name is not a valid git branch name."},
        {branched("-x"), "abcdef1", "Branch name cannot start with '-'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        EXPECT_EQ(message_of(rollback::build_git_push_argv_for_sha(c.profile, c.revision)), c.refusal);
    }
}

TEST(RollbackPush, CommandSkipsHooksDisplayDoesNotSayAndTheRunNamesTheLease) {
    auto profile = git_profile();
    profile.settings.local_path = "/home/u/my site";
    const auto push = rollback::build_git_push_argv_for_sha(profile, sha);
    ASSERT_TRUE(push) << push.error().message;
    // Here the space in the path stays inside one argument. The refspec puts the commit on the
    // left and the full branch ref on the right, so the remote branch moves back without any
    // change to the local one.
    EXPECT_EQ(push->argv, (std::vector<std::string>{"git", "-C", "/home/u/my site", "push", "--no-verify",
                                                    "--force-with-lease", "ssh://git@h/srv/app.git",
                                                    sha + ":refs/heads/main"}));
    // The arguments are joined with single spaces and no quoting, so this line cannot be split
    // back into the vector above.
    EXPECT_EQ(push->command_line,
              "git -C /home/u/my site push --no-verify --force-with-lease ssh://git@h/srv/app.git " + sha +
                  ":refs/heads/main");
    // Differs from the command line only in the missing --no-verify.
    EXPECT_EQ(push->display,
              "git -C /home/u/my site push --force-with-lease ssh://git@h/srv/app.git " + sha + ":refs/heads/main");

    // The lease names the commit the remote branch must still be at, and git refuses the push if
    // the branch has moved on since. With nothing after the colon, git requires that the branch
    // does not exist on the remote.
    const struct {
        std::string expected;
        std::string lease;
    } leases[] = {{"fedcba9876543210", "--force-with-lease=refs/heads/main:fedcba9876543210"},
                  {"", "--force-with-lease=refs/heads/main:"}};
    for (const auto& l : leases) {
        const auto leased = rollback::build_leased_push_argv(profile, sha, l.expected);
        ASSERT_TRUE(leased) << leased.error().message;
        auto expected = push->argv;
        // Index 5 is the plain --force-with-lease, after git, -C, the path, push and --no-verify.
        // Everything else must equal the unleased vector, so a change to the order of the
        // arguments has to be followed here.
        expected[5] = l.lease;
        EXPECT_EQ(leased->argv, expected);
    }
    // The leased push makes the same checks on its own, so a bad revision or branch is refused
    // even when the plan was built earlier.
    EXPECT_EQ(message_of(rollback::build_leased_push_argv(profile, "abc", "")),
              "Rollback target revision must be a full or short commit SHA.");
    profile.settings.branch = "*";
    EXPECT_EQ(message_of(rollback::build_leased_push_argv(profile, sha, "")), "Branch name is not a valid git branch name.");
}

// The flags follow from the single step: the push is a Sync run on this machine, so has_sync is
// true while nothing is executed over SSH. A git push goes back to a commit, so no release id is
// set.
TEST(RollbackPlan, GitPushPlanPushesTheTargetsRevision) {
    const auto built = rollback::build_git_push_rollback_plan(git_profile(), "run_a", sha);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->profile_id, "deploy_1");
    EXPECT_EQ(built->environment, DeployEnvironment::Staging);
    EXPECT_FALSE(built->build_local);
    EXPECT_TRUE(built->has_sync);
    EXPECT_FALSE(built->has_remote_exec);
    EXPECT_EQ(built->rollback_of_run_id, "run_a");
    EXPECT_EQ(built->release_id, std::nullopt);
    ASSERT_EQ(built->steps.size(), 1u);
    const auto& step = built->steps[0];
    // The 36 characters are the length of a UUID with its dashes. The prefix tells this step from
    // the "git_push_" step of a normal deploy.
    EXPECT_TRUE(std::regex_match(step.id, std::regex("^rollback_push_[0-9a-f-]{36}$"))) << step.id;
    EXPECT_EQ(step.kind, DeployStepKind::Sync);
    EXPECT_EQ(step.target, DeployStepTarget::Local);
    EXPECT_EQ(step.risk, DeployStepRisk::Destructive);
    EXPECT_EQ(step.summary, "Push previous commit 0123456 back to ssh://git@h/srv/app.git");
    EXPECT_EQ(step.command, rollback::build_git_push_argv_for_sha(git_profile(), sha)->command_line);
    EXPECT_EQ(step.preview, rollback::build_git_push_argv_for_sha(git_profile(), sha)->display);

    // The refusals, in the order they are checked.
    auto blank_url = git_profile();
    // A URL that is set but empty has its own message, different from the one for a URL that is
    // not set at all.
    blank_url.settings.bare_repo_url = "";
    auto no_branch = git_profile();
    no_branch.settings.branch = "";
    // The first row lacks both a revision and a URL and reports the revision, so that check comes
    // first. The URL, the branch and the form of the revision each get a row of their own below
    // it.
    const struct {
        DeployProfile profile;
        std::optional<std::string> revision;
        std::string refusal;
    } refusals[] = {
        {blank_url, std::nullopt, "Previous run has no live revision recorded."},
        {blank_url, sha, "bareRepoUrl cannot be empty."},
        {no_branch, sha, "Branch cannot be empty."},
        {git_profile(), "abc12", "Rollback target revision must be a full or short commit SHA."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.refusal);
        const auto refused = rollback::build_git_push_rollback_plan(r.profile, "run_a", r.revision);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "VALIDATION");
        EXPECT_EQ(refused.error().message, r.refusal);
    }
}

TEST(RollbackPlan, AtomicPlanRepointsCurrentAndRestartsWhenThereIsARestart) {
    // Surrounding spaces are removed before the command is added after "; ". A blank command
    // counts as none, so nothing is added and the text does not end in a stray separator.
    const struct {
        std::optional<std::string> restart;
        std::string tail;
    } cases[] = {{" systemctl restart app ", "; systemctl restart app"}, {"   ", ""}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restart.value_or("(none)"));
        auto profile = atomic_profile();
        profile.settings.restart_command = c.restart;
        const auto built = rollback::build_atomic_rollback_plan(profile, "run_a", "rel_1_abcd");
        ASSERT_TRUE(built) << built.error().message;
        EXPECT_FALSE(built->has_sync);
        EXPECT_TRUE(built->has_remote_exec);
        EXPECT_EQ(built->rollback_of_run_id, "run_a");
        EXPECT_EQ(built->release_id, "rel_1_abcd");
        ASSERT_EQ(built->steps.size(), 1u);
        const auto& step = built->steps[0];
        EXPECT_TRUE(step.id.starts_with("rollback_activate_")) << step.id;
        EXPECT_EQ(step.kind, DeployStepKind::RemoteExec);
        EXPECT_EQ(step.target, DeployStepTarget::Ssh);
        EXPECT_EQ(step.risk, DeployStepRisk::Destructive);
        EXPECT_EQ(step.summary, "Repoint current → releases/rel_1_abcd and restart");
        // The rollback uses the same activation text as a deploy, with the trimmed root. The old
        // release is therefore tested for existence and swapped in by the same rename.
        EXPECT_EQ(step.command, plan::activate_command("/srv/it's app", "rel_1_abcd") + c.tail);
        EXPECT_EQ(step.preview,
                  "ssh host_1 (ln -sfn '/srv/it'\\''s app/releases/rel_1_abcd' /srv/it's app/current; restart)");
    }
    // A run stored without a release id leaves no directory to point "current" at, so the plan is
    // refused instead of being built with an empty name.
    const auto refused = rollback::build_atomic_rollback_plan(atomic_profile(), "run_a", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The previous deploy did not record a release directory, so there is nothing to repoint to. This "
              "profile may predate atomic releases.");
}

TEST(RollbackPlan, ShortSha) {
    EXPECT_EQ(rollback::short_sha(sha), "0123456");
    // A text shorter than seven characters comes back whole.
    EXPECT_EQ(rollback::short_sha("abc"), "abc");
}

// Stored runs of one profile, each finished at once with its outcome.
class RollbackTargetTest : public ::testing::Test {
protected:
    // The profile is atomic by default; a test that needs another kind changes the stored row.
    // Members are constructed before this body runs, so the database is ready for the two inserts.
    RollbackTargetTest() {
        test_support::add_deploy_host(m_db);
        auto settings = test_support::deploy_profile_settings("h1", "atomic");
        m_profile = test_support::add_deploy_profile(m_db, settings);
    }

    // Tests build the history by calling this in order, oldest first, because the choice of a
    // target depends on which run is newest. The release id is stored when the run is inserted,
    // and the live revision only when it is finished, as in a failed run that has a release but no
    // revision.
    std::string add_run(std::string kind, std::string outcome, std::optional<std::string> live,
                        std::optional<std::string> release) {
        auto inserted = runtime::block_on(repo::insert_run(
            m_db.pool(), {.profile_id = m_profile, .plan_json = "{}", .triggered_by = "user", .kind = std::move(kind),
                          .release_id = std::move(release)}));
        EXPECT_TRUE(inserted) << inserted.error().message;
        // A failed insert has already been recorded, so an empty id lets the helper go on without
        // reading a missing value.
        const auto id = inserted.value_or("");
        EXPECT_TRUE(runtime::block_on(repo::finish_run(m_db.pool(), id, std::move(outcome), 1, std::move(live))));
        return id;
    }

    // Reads the profile again on each call, so a test can change its row with SQL and get the new
    // settings in the next plan.
    DeployProfile profile() {
        auto found = runtime::block_on(services::deploy::profiles::get_profile(m_db.pool(), m_profile));
        EXPECT_TRUE(found) << found.error().message;
        return found.value_or(DeployProfile{});
    }

    // The result has two layers: an error when the plan is refused, and an empty optional when no
    // run qualifies. An error is recorded as a test failure and then also comes back as empty.
    std::optional<DeployPlan> plan_before(std::optional<std::string> before) {
        auto built = runtime::block_on(rollback::build_rollback_plan(m_db.pool(), profile(), std::move(before)));
        EXPECT_TRUE(built) << built.error().message;
        return built.value_or(std::nullopt);
    }

    test_support::TestDatabase m_db;
    std::string m_profile;
};

TEST_F(RollbackTargetTest, TargetIsTheNewestSuccessfulDeployApartFromTheOneLeftOut) {
    // Without any stored run the answer is an empty plan and not an error, and the live revision
    // is empty in the same way.
    EXPECT_EQ(plan_before(std::nullopt), std::nullopt);
    EXPECT_EQ(runtime::block_on(rollback::previous_live_revision(m_db.pool(), profile(), std::nullopt)).value(),
              std::nullopt);

    const auto a = add_run("deploy", "success", "aaaaaaa", "rel_a");
    // Newer than the first success, so it would be chosen if outcomes were ignored. It has a
    // release id, which shows that having one is not enough.
    add_run("deploy", "failed", std::nullopt, "rel_failed");
    const auto b = add_run("deploy", "success", "bbbbbbb", "rel_b");
    // A rollback is never a target.
    const auto back = add_run("rollback", "success", "aaaaaaa", "rel_a");

    // The given id leaves out that one run and sets no limit in time: with "a" left out the answer
    // is "b", although "b" is newer. An unknown id leaves out nothing, and leaving out the
    // rollback changes nothing because it was never a candidate. Each row also checks that the
    // live revision comes from the same run as the plan's target.
    const struct {
        std::optional<std::string> before;
        std::string target;
        std::string release;
        std::string live;
    } cases[] = {
        {std::nullopt, b, "rel_b", "bbbbbbb"},
        {b, a, "rel_a", "aaaaaaa"},
        {a, b, "rel_b", "bbbbbbb"},
        {"run_missing", b, "rel_b", "bbbbbbb"},
        {back, b, "rel_b", "bbbbbbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("(none)"));
        const auto built = plan_before(c.before);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->rollback_of_run_id, c.target);
        EXPECT_EQ(built->release_id, c.release);
        EXPECT_EQ(runtime::block_on(rollback::previous_live_revision(m_db.pool(), profile(), c.before)).value(),
                  c.live);
    }

    // The automatic rollback of a later failed deploy returns to what the manual rollback restored.
    const auto c = add_run("deploy", "failed", std::nullopt, "rel_c");
    // Going back from "c", which is left out, the newest success is the rollback to "rel_a", so
    // that release is returned. The manual choice would skip the rollback and take "rel_b", the
    // release that had just been rolled back.
    EXPECT_EQ(runtime::block_on(repo::previous_release_id(m_db.pool(), m_profile, c)).value(), "rel_a");
}

TEST_F(RollbackTargetTest, DirectProfilesAreRefusedAndGitPushProfilesNeedALiveRevision) {
    // The update has no WHERE clause because the fixture stores a single profile. No run exists
    // yet, so getting an error instead of an empty plan shows that the strategy is checked even
    // without a history.
    m_db.execute("UPDATE deploy_profiles SET release_strategy = 'direct'");
    const auto direct = runtime::block_on(rollback::build_rollback_plan(m_db.pool(), profile(), std::nullopt));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message,
              "Rollback needs either a git_push profile or an atomic rsync/sftp profile. Direct (in-place) "
              "rsync/sftp profiles keep no previous release to revert to — switch the profile to atomic releases to "
              "enable instant rollback.");

    // A git push profile rolls back by push whatever its release strategy.
    m_db.execute("UPDATE deploy_profiles SET sync_strategy = 'git_push', release_strategy = 'atomic', "
                 "bare_repo_url = '/srv/app.git'");
    // A release id does not help a git push profile. This run is chosen as the newest success and
    // then refused, because there is no commit to push.
    add_run("deploy", "success", std::nullopt, "rel_a");
    const auto no_live = runtime::block_on(rollback::build_rollback_plan(m_db.pool(), profile(), std::nullopt));
    ASSERT_FALSE(no_live);
    EXPECT_EQ(no_live.error().message, "Previous run has no live revision recorded.");
    // The newer run has a revision and becomes the target, so the older run without one no longer
    // matters.
    add_run("deploy", "success", sha, "rel_b");
    const auto built = plan_before(std::nullopt);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->steps.at(0).kind, DeployStepKind::Sync);
    // The target run did record "rel_b", but a plan that rolls back by push leaves the release
    // empty.
    EXPECT_EQ(built->release_id, std::nullopt);
}

} // namespace
