// The step plans built from deploy profiles: the atomic rsync plan step by step with its exact
// texts, its dry run, the refusals, the release root, the git push plan whose hook command and push
// vector are run against a real bare repository, and the plan's JSON as written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "process/run.h"
#include "services/deploy/plan.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/shell_text.h"
#include "storage/models/host.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace plan = services::deploy::plan;
using namespace services::deploy::model;

// The port defaults to 22, the case in which the ssh option text carries no "-p". Tests that pass
// 2222 expect "-p 2222" in it. The id matches the profiles' host_id and shows up in previews as
// "host@host_1", while commands use "u@h".
storage::models::Host host(std::uint16_t port = 22) {
    storage::models::Host out;
    out.id = "host_1";
    out.username = "u";
    out.address = "h";
    out.port = port;
    return out;
}

// Sets neither a sync strategy nor a release strategy, so tests that use it as it stands get the
// defaults: rsync straight into remote_path. The trailing slash of remote_path is deliberate
// input: direct plans keep it, and atomic plans must drop it before adding "/releases/".
DeployProfile rsync_profile() {
    DeployProfile profile;
    profile.id = "deploy_1";
    profile.settings.name = "Site";
    profile.settings.host_id = "host_1";
    profile.settings.local_path = "/home/u/site";
    profile.settings.remote_path = "/srv/app/";
    profile.settings.environment = DeployEnvironment::Production;
    profile.settings.branch = "main";
    return profile;
}

// The acceptance profile: atomic rsync with a local and a remote build, restart and health check.
DeployProfile atomic_profile() {
    auto profile = rsync_profile();
    profile.settings.release_strategy = DeployReleaseStrategy::Atomic;
    profile.settings.build_local = true;
    profile.settings.build_command = "npm run build";
    profile.settings.remote_build_command = "npm ci";
    // The spaces at both ends are input for the trimming: the restart step is expected to hold
    // "systemctl restart app" without them.
    profile.settings.restart_command = " systemctl restart app ";
    // The query value must be masked in the step's summary yet stay whole in the curl command,
    // which needs it for the request to work.
    profile.settings.health_check_url = "http://127.0.0.1:8080/health?token=abc";
    return profile;
}

// The command form quotes a whole word only when its pattern holds a shell wildcard, so
// '--exclude=*.pem' is quoted and --exclude=.env is not. Without the quotes the shell could expand
// the star before rsync sees it. The order counts too, since the commands are compared as complete
// strings.
const std::string default_excludes =
    "--exclude=.git/ '--exclude=.git/**' --exclude=.env '--exclude=.env.*' '--exclude=*.pem' '--exclude=*.key' "
    "'--exclude=*.p12' --exclude=id_rsa --exclude=id_ed25519 '--exclude=secrets/**'";

// Holds what can be predicted about a step. The id is random after its prefix, so only the prefix
// is listed, and previews are checked apart from this table.
struct ExpectedStep {
    std::string id_prefix;
    DeployStepKind kind;
    DeployStepTarget target;
    DeployStepRisk risk;
    std::string summary;
    std::string command;
};

// Compares the steps by position, so order is part of what is tested. The size check comes first
// and leaves this function on a mismatch, which keeps the loop from indexing past the end of a
// shorter plan.
void expect_steps(const DeployPlan& built, const std::vector<ExpectedStep>& expected) {
    ASSERT_EQ(built.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + expected[i].summary);
        const auto& step = built.steps[i];
        // The part after the prefix must be a version 4 UUID: the third group starts with 4 and
        // the fourth with 8, 9, a or b. regex_match has to cover the whole id, so extra text at
        // either end fails without any anchors.
        EXPECT_TRUE(std::regex_match(step.id, std::regex(expected[i].id_prefix + "_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                                                 "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << step.id;
        EXPECT_EQ(step.kind, expected[i].kind);
        EXPECT_EQ(step.target, expected[i].target);
        EXPECT_EQ(step.risk, expected[i].risk);
        EXPECT_EQ(step.summary, expected[i].summary);
        EXPECT_EQ(step.command, expected[i].command);
    }
}

TEST(PlanBuilder, AtomicRsyncGivesEightStepsWithTheirExactTexts) {
    auto built = plan::build_plan(atomic_profile(), host(), false);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_TRUE(built->release_id);
    // The release id differs from one build to the next, so the expected texts are put together
    // from the id that this plan reports. This also proves that the directory, the sync target and
    // the activation all use the same release.
    const std::string rel = *built->release_id;
    EXPECT_TRUE(std::regex_match(rel, std::regex(R"(^rel_\d+_[0-9a-f]{8}$)"))) << rel;
    const std::string d = "/srv/app/releases/" + rel;
    using K = DeployStepKind;
    using T = DeployStepTarget;
    using R = DeployStepRisk;
    // The order carries the guarantee of an atomic deploy. The release directory is made with its
    // parents before rsync writes into it, and the remote build runs inside it while "current"
    // still points at the old release. Activation stops if the directory is missing, makes a
    // temporary link and renames it over "current", so there is no moment without a link. The -T
    // keeps mv from moving the new link into the directory that "current" points to. Pruning comes
    // last, after the health check.
    expect_steps(
        *built,
        {
            {"local", K::LocalExec, T::Local, R::Execute, "Local build (local)", "npm run build"},
            {"remote", K::RemoteExec, T::Ssh, R::Execute, "Prepare release directory (remote)", "mkdir -p '" + d + "'"},
            {"sync", K::Sync, T::Local, R::Destructive, "Sync files → u@h:" + d,
             "rsync -a -i -z " + default_excludes +
                 " -e 'ssh -o BatchMode=yes -o StrictHostKeyChecking=yes' -- /home/u/site/ u@h:" + d + "/"},
            {"remote", K::RemoteExec, T::Ssh, R::Execute, "Remote build (remote)", "cd '" + d + "' && npm ci"},
            {"remote", K::RemoteExec, T::Ssh, R::Execute, "Activate release (atomic symlink swap) (remote)",
             "set -e; test -d '" + d + "'; ln -sfn '" + d + "' '/srv/app/current.tmp." + rel + "'; mv -Tf '/srv/app/current.tmp." +
                 rel + "' '/srv/app/current'"},
            {"remote", K::RemoteExec, T::Ssh, R::Execute, "Restart service (remote)", "systemctl restart app"},
            {"verify", K::Verify, T::Local, R::Read, "Health check GET http://127.0.0.1:8080/health?token=[REDACTED]",
             "curl -fsS --max-time 30 'http://127.0.0.1:8080/health?token=abc'"},
            {"remote", K::RemoteExec, T::Ssh, R::Destructive, "Prune old releases (remote)",
             services::deploy::shell_text::prune_command("/srv/app")},
        });
    EXPECT_TRUE(built->has_remote_exec);
    EXPECT_TRUE(built->has_sync);
    EXPECT_TRUE(built->build_local);
    EXPECT_EQ(built->profile_id, "deploy_1");
    EXPECT_EQ(built->environment, DeployEnvironment::Production);
    EXPECT_FALSE(built->rollback_of_run_id);
    // Remote previews show the command as one quoted word; the health check shows its command.
    EXPECT_EQ(built->steps[5].preview, "ssh host@host_1 'systemctl restart app'");
    // Only the summary masks the token; the preview of this step repeats the command with its
    // query value intact.
    EXPECT_EQ(built->steps[6].preview, built->steps[6].command);
    EXPECT_EQ(built->steps[0].preview, "npm run build");
    // The tail of the JSON fixes the order of the last three keys and shows that an absent
    // rollback run is written as null instead of being left out.
    const std::string text = json::write(json::encode(*built));
    EXPECT_TRUE(text.ends_with(R"(,"environment":"production","rollbackOfRunId":null,"releaseId":")" + rel + "\"}"))
        << text;

    // Nginx stands between the restart and the health check.
    auto with_nginx = atomic_profile();
    // Turning Nginx on adds exactly one step to the eight. The restart stays at index 5, the route
    // takes index 6, and the health check moves from 6 to 7.
    with_nginx.settings.nginx_enabled = true;
    with_nginx.settings.nginx_server_name = "deploy.test";
    with_nginx.settings.nginx_route = "/site/";
    auto nginx_plan = plan::build_plan(with_nginx, host(), false);
    ASSERT_TRUE(nginx_plan) << nginx_plan.error().message;
    ASSERT_EQ(nginx_plan->steps.size(), 9u);
    EXPECT_EQ(nginx_plan->steps[6].summary, "Configure Nginx route /site/ (remote)");
    EXPECT_EQ(nginx_plan->steps[6].risk, DeployStepRisk::Destructive);
    EXPECT_EQ(nginx_plan->steps[7].kind, DeployStepKind::Verify);
}

// The profile asks for builds, a restart and a new release, yet a dry run keeps just the two steps
// that change nothing on the host. The expected count of 2 is what proves that the others were
// dropped.
TEST(PlanBuilder, DryRunOnlyPreviewsTheSyncAndChecksHealth) {
    auto built = plan::build_plan(atomic_profile(), host(), true);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_EQ(built->steps.size(), 2u);
    EXPECT_EQ(built->steps[0].kind, DeployStepKind::Sync);
    // The same kind of step is Destructive in a real atomic plan. It drops to Read here because
    // --dry-run makes rsync list the changes without making them.
    EXPECT_EQ(built->steps[0].risk, DeployStepRisk::Read);
    // No release directory exists in a dry run, so the comparison is made against the profile's
    // own remote path, with its trailing slash kept.
    EXPECT_EQ(built->steps[0].summary, "Preview rsync → u@h:/srv/app/");
    EXPECT_TRUE(built->steps[0].command.starts_with("rsync -a -i -z --dry-run --exclude=.git/ "))
        << built->steps[0].command;
    // The preview quotes the pattern alone, and does so even for '.git/', whereas the command
    // quotes the whole word and only where the shell needs it. The two texts therefore have to be
    // checked separately.
    EXPECT_TRUE(built->steps[0].preview.starts_with("rsync -a -i -z --dry-run --exclude='.git/' --exclude='.git/**'"))
        << built->steps[0].preview;
    EXPECT_EQ(built->steps[1].kind, DeployStepKind::Verify);
    EXPECT_FALSE(built->release_id);
    EXPECT_FALSE(built->has_remote_exec);
    EXPECT_TRUE(json::write(json::encode(*built)).ends_with(R"(,"rollbackOfRunId":null,"releaseId":null})"));
}

// A direct plan has no directory to prepare, no activation and no pruning. With a build command
// whose switch is off and a blank restart command, only the sync and the remote build are left.
TEST(PlanBuilder, DirectRsyncOrderAndTheRemoteCommandsAsTyped) {
    auto profile = rsync_profile();
    profile.settings.build_command = "make"; // no local build: buildLocal is off
    profile.settings.restart_command = "  ";
    // A single plain command is trimmed and run from the remote path, so " npm ci " becomes "cd
    // '/srv/app/' && npm ci". Text that already chains commands with ";" or "&&" is passed on
    // unchanged, with no "cd" put before it, so such a command has to choose its own directory.
    const struct {
        std::string typed;
        std::string command;
    } builds[] = {
        {" npm ci ", "cd '/srv/app/' && npm ci"},
        {"npm ci; npm run build", "npm ci; npm run build"},
        {"make && make install", "make && make install"},
        {"cd /opt/app && make", "cd /opt/app && make"},
    };
    for (const auto& build : builds) {
        SCOPED_TRACE(build.typed);
        profile.settings.remote_build_command = build.typed;
        auto built = plan::build_plan(profile, host(2222), false);
        ASSERT_TRUE(built) << built.error().message;
        ASSERT_EQ(built->steps.size(), 2u);
        EXPECT_EQ(built->steps[0].summary, "Sync files → u@h:/srv/app/");
        // Port 2222 adds "-p 2222" inside the quoted -e value, because rsync takes the port
        // through its ssh command and the target "u@h:" has no place for it.
        EXPECT_EQ(built->steps[0].command, "rsync -a -i -z " + default_excludes +
                                               " -e 'ssh -p 2222 -o BatchMode=yes -o StrictHostKeyChecking=yes' -- "
                                               "/home/u/site/ u@h:/srv/app/");
        EXPECT_EQ(built->steps[1].summary, "Remote build (remote)");
        EXPECT_EQ(built->steps[1].command, build.command);
        EXPECT_FALSE(built->release_id);
        EXPECT_TRUE(built->has_remote_exec);
    }
}

// Each row shows which refusal wins. The first has a blank local path and a remote path with "..",
// and the local path is reported. The third shows that two dots in a row are refused anywhere in
// the remote path, even inside a name such as "a..b".
TEST(PlanBuilder, RefusesBlankPathsAndTraversalFirst) {
    const struct {
        std::string local;
        std::string remote;
        std::string message;
    } cases[] = {
        {" ", "/srv/../etc", "Local path is required to build a plan."},
        {"/home/u/site", "  ", "Remote path is required to build a plan."},
        {"/home/u/site", "/srv/a..b", "Remote path must not contain '..' traversal segments."},
        {"/home/u/site", "/srv/../etc", "Remote path must not contain '..' traversal segments."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto profile = atomic_profile();
        profile.settings.local_path = c.local;
        profile.settings.remote_path = c.remote;
        profile.settings.health_check_url = "not a url"; // the path checks come before every other refusal
        EXPECT_EQ(plan::build_plan(profile, host(), false).error(), AppError::validation(c.message));
    }
    // With valid paths the URL check is reached, and it applies to dry runs as well, since the
    // health check is one of the steps a dry run keeps.
    auto bad_url = atomic_profile();
    bad_url.settings.health_check_url = "https://u:tok@h/h";
    EXPECT_EQ(plan::build_plan(bad_url, host(), true).error(),
              AppError::validation("Health check URL must not contain a password."));
}

// The root loses its outer spaces and all trailing slashes: " /srv/app//" becomes "/srv/app". For
// "/" it becomes empty, which still gives the absolute path "/releases/rel_1_0000000a" once the
// release part is added.
TEST(PlanBuilder, ReleaseRootAndSyncTarget) {
    const std::pair<std::string, std::string> roots[] = {
        {"/srv/app/", "/srv/app"}, {"/srv/app", "/srv/app"}, {" /srv/app//", "/srv/app"}, {"/", ""}};
    for (const auto& [remote, root] : roots) {
        auto profile = atomic_profile();
        profile.settings.remote_path = remote;
        EXPECT_EQ(plan::atomic_root(profile), root) << remote;
        EXPECT_EQ(plan::sync_target_profile(profile, "rel_1_0000000a").settings.remote_path,
                  root + "/releases/rel_1_0000000a");
        // For a direct profile the release id is ignored and the remote path comes back exactly as
        // stored, spaces and double slashes included.
        profile.settings.release_strategy = DeployReleaseStrategy::Direct;
        EXPECT_EQ(plan::sync_target_profile(profile, "rel_1_0000000a").settings.remote_path, remote);
    }
    // An empty text must still become a word of its own, or the argument would vanish from the
    // command line. A single quote cannot be escaped inside single quotes, so the quoting closes,
    // adds \' and opens again: it's turns into 'it', \' and 's' joined together.
    EXPECT_EQ(plan::shell_quote(""), "''");
    EXPECT_EQ(plan::shell_quote("it's"), R"('it'\''s')");
}

TEST(PlanBuilder, HealthCheckSummaryHidesEveryQueryValue) {
    // Only what follows the first "=" of a parameter is hidden, so "k=a=b" loses "a=b" as a whole.
    // A parameter without "=" has no value and stays, as do the parameter names and the fragment
    // after "#".
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/health", "https://h/health"},
        {"https://h/h?token=abc&x=1", "https://h/h?token=[REDACTED]&x=[REDACTED]"},
        {"https://h/h?flag&k=v#part", "https://h/h?flag&k=[REDACTED]#part"},
        {"https://h/h?k=a=b", "https://h/h?k=[REDACTED]"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(plan::redact_url_query(url), shown);
}

// Runs a program and answers its output; fails the test when it does not succeed.
process::RunOutput run_ok(std::vector<std::string> argv) {
    auto out = process::run_blocking({.argv = std::move(argv)});
    EXPECT_TRUE(out) << out.error().message;
    // EXPECT_TRUE records the failure but does not stop the function, so this return keeps the
    // lines below from reading a result that is not there. ASSERT cannot be used in a function
    // that returns a value.
    if (!out)
        return {};
    // A non-zero exit marks the test as failed and shows the program's error output, but the
    // output is still returned and the caller carries on.
    EXPECT_TRUE(out->status.success()) << out->err;
    return std::move(*out);
}

// The -c settings give git an identity, so a commit works on a machine with no git configuration.
// They have to stand before the subcommand, which is why the caller's arguments are appended last.
// With -C the result does not depend on the directory the tests run in.
std::vector<std::string> git(const fs::path& folder, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"git", "-C", folder.string(), "-c", "user.name=Deploy Test",
                                  "-c", "user.email=deploy@test.invalid"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

TEST(PlanBuilder, GitPushInstallsTheHookThenPushesAndBothWorkForReal) {
    test_support::TempDir dir;
    // The space in the folder name matters: a push command that was split at spaces would look for
    // the repository in the wrong place.
    const fs::path local = dir.path() / "my site";
    const fs::path remote = dir.path() / "r";
    // The bare repository is the ".git" folder inside the deploy directory. Git data and deployed
    // files thus share one parent, and removing the temporary directory clears both.
    const std::string url = "file://" + (remote / ".git").string();
    const std::string hook_path = (remote / ".git" / "hooks" / "post-receive").string();
    fs::create_directories(local);
    // Names the first branch explicitly, because git's default can be configured and the profile
    // pushes "main".
    run_ok(git(local, {"init", "-q", "-b", "main"}));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // "git add" reads it.
    std::ofstream(local / "index.html") << "<h1>site</h1>\n";
    run_ok(git(local, {"add", "index.html"}));
    run_ok(git(local, {"commit", "-q", "-m", "first"}));
    run_ok({"git", "init", "-q", "--bare", (remote / ".git").string()});

    auto profile = rsync_profile();
    profile.settings.local_path = local.string();
    profile.settings.remote_path = remote.string();
    profile.settings.sync_strategy = DeploySyncStrategy::GitPush;
    profile.settings.bare_repo_url = url;
    profile.settings.hook_install_path = hook_path;
    // The restart leaves a file behind as evidence. The plan has no restart step of its own for a
    // git push, so that file can only come from the hook.
    profile.settings.restart_command = "touch " + (dir.path() / "restarted").string();
    auto built = plan::build_plan(profile, host(), false);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_EQ(built->steps.size(), 2u);
    const auto& install = built->steps[0];
    const auto& push = built->steps[1];
    EXPECT_TRUE(install.id.starts_with("hook_install_")) << install.id;
    EXPECT_EQ(install.summary, "Install post-receive hook at " + hook_path);
    EXPECT_EQ(install.kind, DeployStepKind::RemoteExec);
    EXPECT_EQ(install.risk, DeployStepRisk::Destructive);
    const std::string quoted = "'" + hook_path + "'";
    // The quoted heredoc marker stops the shell from expanding "$" and backticks in the hook body
    // while it is being written. The chmod stands on the line that opens the heredoc, so it runs
    // after cat has written the file, and only if that worked. Git skips a hook that is not
    // executable.
    EXPECT_TRUE(install.command.starts_with("umask 022 && mkdir -p \"$(dirname " + quoted + ")\" && cat > " + quoted +
                                            " <<'__HARBREK_HOOK_END__' && chmod 0755 " + quoted))
        << install.command;
    EXPECT_EQ(install.preview, "ssh host@host_1 (install post-receive hook at " + hook_path + ")");
    EXPECT_TRUE(push.id.starts_with("git_push_")) << push.id;
    EXPECT_EQ(push.summary, "Push main → " + url);
    EXPECT_EQ(push.risk, DeployStepRisk::Destructive);
    // The folder appears here without quotes although it contains a space, so this line is a text
    // to read and not one to give to a shell. The full "refs/heads/" names on both sides rule out
    // a mix-up with a tag called "main".
    EXPECT_EQ(push.command, "git -C " + local.string() + " push --no-verify --follow-tags " + url +
                                " refs/heads/main:refs/heads/main");
    EXPECT_TRUE(built->has_remote_exec);
    EXPECT_FALSE(built->release_id);

    // The step's text is never split to run: git starts from the vector behind it.
    const auto vector = services::deploy::git_push::build_git_push_argv(plan::git_push_profile(profile));
    ASSERT_TRUE(vector) << vector.error().message;
    EXPECT_EQ(vector->command_line, push.command);
    // The hook must be in place before the push, because git looks for post-receive when it has
    // received the refs. Running the text through /bin/sh also checks its quoting and the heredoc.
    run_ok({"/bin/sh", "-c", install.command});
    const auto pushed = run_ok(vector->argv);
    // Git passes on the hook's output through the error stream of the push and puts "remote: "
    // before each line.
    EXPECT_NE(pushed.err.find("remote: post-receive: deployed main -> " + remote.string()), std::string::npos)
        << pushed.err;
    // A push into a bare repository stores objects and refs only, so this file in the parent
    // folder shows that the hook checked the commit out.
    EXPECT_TRUE(fs::exists(remote / "index.html"));
    EXPECT_TRUE(fs::exists(dir.path() / "restarted"));

    // A dry run pushes all the same (still destructive) and installs nothing; an atomic git push
    // profile gets no release.
    profile.settings.health_check_url = "https://h/health";
    // The two steps are now the push and the health check. The installation is left out, which is
    // why has_remote_exec turns false.
    auto dry = plan::build_plan(profile, host(), true);
    ASSERT_TRUE(dry) << dry.error().message;
    ASSERT_EQ(dry->steps.size(), 2u);
    EXPECT_EQ(dry->steps[0].summary, push.summary);
    EXPECT_EQ(dry->steps[0].risk, DeployStepRisk::Destructive);
    EXPECT_EQ(dry->steps[1].kind, DeployStepKind::Verify);
    EXPECT_FALSE(dry->has_remote_exec);
    profile.settings.release_strategy = DeployReleaseStrategy::Atomic;
    auto atomic = plan::build_plan(profile, host(), false);
    ASSERT_TRUE(atomic) << atomic.error().message;
    EXPECT_FALSE(atomic->release_id);
    // The three steps are the hook, the push and the health check; the atomic setting adds neither
    // a directory, an activation nor a pruning step.
    EXPECT_EQ(atomic->steps.size(), 3u);
}

TEST(PlanBuilder, SftpStepNamesTheSessionUpload) {
    auto profile = rsync_profile();
    profile.settings.sync_strategy = DeploySyncStrategy::Sftp;
    // The profile's own pattern is added after the built-in ones and does not replace them, as the
    // end of the excludes list in the preview shows.
    profile.settings.exclude_patterns = {"node_modules"};
    auto built = plan::build_plan(profile, host(2222), false);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_EQ(built->steps.size(), 1u);
    EXPECT_EQ(built->steps[0].summary, "Sync files → u@h:/srv/app/");
    // This text describes the upload and is not a program call. It leaves out the port, so 2222
    // can be seen only in the preview.
    EXPECT_EQ(built->steps[0].command, "sftp upload from /home/u/site/ to u@h:/srv/app/");
    EXPECT_EQ(built->steps[0].preview,
              "sftp://u@h:2222/srv/app/  (from /home/u/site/)\n  excludes: .git/, .git/**, .env, .env.*, *.pem, "
              "*.key, *.p12, id_rsa, id_ed25519, secrets/**, node_modules\n  (uses the active SSH session — no "
              "rsync binary required)");
    auto dry = plan::build_plan(profile, host(), true);
    ASSERT_TRUE(dry) << dry.error().message;
    EXPECT_EQ(dry->steps[0].summary, "Preview SFTP → u@h:/srv/app/");
    EXPECT_EQ(dry->steps[0].command, "echo preview sftp upload from /home/u/site/ to u@h:/srv/app/");
    EXPECT_EQ(dry->steps[0].risk, DeployStepRisk::Read);
}

// The plan as the run stores it and reads it back.
TEST(PlanRecords, WrittenInDeclarationOrderAndReadBackStrictly) {
    // Only some fields are set, so the expected JSON also fixes the defaults: false for the flags
    // and null for the two optional ids.
    DeployPlan stored;
    stored.profile_id = "deploy_1";
    stored.steps = {{"sync_1", DeployStepKind::Sync, DeployStepTarget::Local, "S", "c", "p", DeployStepRisk::Read}};
    stored.environment = DeployEnvironment::Staging;
    stored.has_sync = true;
    const std::string text = json::write(json::encode(stored));
    EXPECT_EQ(text, R"({"profileId":"deploy_1","steps":[{"id":"sync_1","kind":"sync","target":"local","summary":"S",)"
                    R"("command":"c","preview":"p","risk":"read"}],"buildLocal":false,"hasSync":true,)"
                    R"("hasRemoteExec":false,"environment":"staging","rollbackOfRunId":null,"releaseId":null})");
    // Joins parsing and decoding into one result, so that the refusals below can compare messages
    // without caring which of the two stages failed.
    auto read = [](std::string_view stored_text) -> json::Decoded<DeployPlan> {
        auto value = json::parse(stored_text);
        if (!value)
            return std::unexpected(value.error());
        return json::decode<DeployPlan>(*value);
    };
    auto full = plan::build_plan(atomic_profile(), host(), false);
    ASSERT_TRUE(full);
    // The comparison covers the whole plan. It also passes texts with quotes, arrows and nested
    // shell quoting through the JSON escaping and back.
    EXPECT_EQ(read(json::write(json::encode(*full))), *full);

    const std::string step = R"({"id":"s","kind":"verify","target":"local","summary":"S","command":"c","preview":"p",)"
                             R"("risk":"read","extra":1})";
    // The object is left open and has no environment, so each case adds its own ending. Closing it
    // at once gives the "missing field" case.
    const std::string head = R"({"profileId":"p","steps":[)" + step + R"(],"buildLocal":true,"hasSync":true,)"
                                                                        R"("hasRemoteExec":false)";
    // Unknown keys are skipped both in a step ("extra") and in the plan ("other"), and the two
    // optional ids may be missing altogether. Strictness applies to required fields, repeated keys
    // and the values of enums.
    auto lean = read(head + R"(,"environment":"development","other":[]})");
    ASSERT_TRUE(lean) << lean.error().message;
    EXPECT_FALSE(lean->release_id);
    EXPECT_FALSE(lean->rollback_of_run_id);
    EXPECT_EQ(lean->steps.at(0).kind, DeployStepKind::Verify);

    const std::pair<std::string, std::string> refused[] = {
        {head + "}", "missing field `environment`"},
        {head + R"(,"environment":"development","releaseId":"a","releaseId":"b"})", "duplicate key `releaseId`"},
        {R"({"profileId":"p","steps":[{"id":"s","kind":"verify","target":"local","summary":"S","command":"c",)"
         R"("preview":"p","risk":"Destructive"}],"buildLocal":true,"hasSync":true,"hasRemoteExec":false,)"
         R"("environment":"development"})",
         "unknown variant `Destructive`, expected one of `read`, `execute`, `destructive`"},
        {"[]", "invalid length 0"},
    };
    for (const auto& [bad, message] : refused) {
        SCOPED_TRACE(bad);
        auto got = read(bad);
        ASSERT_FALSE(got);
        // Looks for the message as a part of the error, so any text around it does not break the
        // test.
        EXPECT_NE(got.error().message.find(message), std::string::npos) << got.error().message;
    }
}

TEST(PlanRecords, StoredTextsReadOnlyOnAnExactMatch) {
    EXPECT_EQ(parse_step_status("skipped"), DeployStepStatus::Skipped);
    EXPECT_EQ(parse_run_kind("hook_install"), DeployRunKind::HookInstall);
    EXPECT_EQ(parse_trigger("ai_proposal"), DeployTrigger::AiProposal);
    // There is no trimming and no change of case: a stored text that differs in any way gives a
    // database error instead of a default value.
    for (const char* text : {"PENDING", " pending", ""})
        EXPECT_EQ(parse_step_status(text).error(), AppError::database()) << text;
    EXPECT_EQ(parse_step_risk("Destructive").error(), AppError::database());
    // The two texts of a kind differ: as_str gives the lower-case form with underscores, and
    // display_name gives the name as the enum spells it. Swapping them would break the reading of
    // stored values, which needs an exact match.
    EXPECT_EQ(as_str(DeployStepKind::LocalExec), "local_exec");
    EXPECT_EQ(display_name(DeployStepKind::LocalExec), "LocalExec");
    EXPECT_EQ(as_str(RemoteRevisionSource::Unavailable), "unavailable");
}

} // namespace
