// The git push vector and the post-receive hook: their texts and refusals, and a real push into a
// bare repository whose installed hook checks the branch out and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/run.h"
#include "services/deploy/git_push.h"
#include "services/deploy/hook.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace git_push = services::deploy::git_push;
namespace hook = services::deploy::hook;

// Checks how a project is pushed to a server: first the texts and refusals of the push command,
// the hook's inputs and the rendered scripts, then the whole chain with real git. In that last
// test a hook is rendered from checked inputs, installed through a shell and triggered by the push
// vector. The helper here runs a command and records a test failure if it cannot start or exits
// with an error, then hands back its output for further checks.
process::RunOutput run_ok(std::vector<std::string> argv) {
    auto out = process::run_blocking({.argv = std::move(argv)});
    EXPECT_TRUE(out) << out.error().message;
    if (!out)
        return {};
    EXPECT_TRUE(out->status.success()) << out->err;
    return std::move(*out);
}

// Counts newline characters, so a last line without one would not be counted.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// The path holds a blank on purpose. Only the vector shows where that argument ends, since both
// texts join the arguments unquoted. The display form also shortens the refspec to main:main,
// while the command keeps full refs/heads/ names, which cannot be mistaken for a tag called main.
TEST(GitPushArgv, VectorLineAndDisplay) {
    const auto push = git_push::build_git_push_argv({.sync_strategy = "git_push",
                                                     .local_path = "/home/u/my app",
                                                     .bare_repo_url = "ssh://d@h/srv/app.git",
                                                     .branch = "main"});
    ASSERT_TRUE(push) << push.error().message;
    EXPECT_EQ(push->argv,
              (std::vector<std::string>{"git", "-C", "/home/u/my app", "push", "--no-verify", "--follow-tags",
                                        "ssh://d@h/srv/app.git", "refs/heads/main:refs/heads/main"}));
    EXPECT_EQ(
        push->command_line,
        "git -C /home/u/my app push --no-verify --follow-tags ssh://d@h/srv/app.git refs/heads/main:refs/heads/main");
    EXPECT_EQ(push->display, "git -C /home/u/my app push --no-verify --follow-tags ssh://d@h/srv/app.git main:main");
}

TEST(GitPushArgv, Refusals) {
    struct Case {
        git_push::GitPushProfile profile;
        std::string message;
    };
    // Fields are given by position: strategy, local path, repository URL, branch. The first row
    // also has a URL starting with '-', yet expects the strategy message, which fixes the order of
    // those two checks. A missing URL and an empty one have different messages. "main:other"
    // matters because a colon in a refspec separates source from destination.
    const std::vector<Case> cases{
        {{"rsync", "/p", "-oops", "main"}, "build_git_push_argv requires the git_push sync strategy."},
        {{"git_push", "/p", std::nullopt, "main"}, "git push profiles need a bareRepoUrl."},
        {{"git_push", "/p", "", "main"}, "bareRepoUrl cannot be empty."},
        {{"git_push", "/p", "/srv/a.git", ""}, "Branch cannot be empty."},
        {{"git_push", "/p", "--upload-pack=x", "main"}, "bareRepoUrl must not start with '-' or contain a newline."},
        {{"git_push", "/p", "/srv/a.git\n", "main"}, "bareRepoUrl must not start with '-' or contain a newline."},
        // Branches of a profile stored before git's rules applied to them.
        {{"git_push", "/p", "/srv/a.git", "-x"}, "Branch name cannot start with '-'."},
        {{"git_push", "/p", "/srv/a.git", "*"}, "Branch name is not a valid git branch name."},
        {{"git_push", "/p", "/srv/a.git", "main:other"}, "Branch name is not a valid git branch name."},
        {{"git_push", "/p", "/srv/a.git", "a..b"}, "Branch name is not a valid git branch name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(git_push::build_git_push_argv(c.profile).error(), AppError::validation(c.message));
    }
}

TEST(HookInputs, EmbeddingChecks) {
    // These two lengths sit on either side of the limit: 256 characters pass and 257 are refused.
    const std::string long_256(256, 'a');
    const std::string long_257(257, 'a');
    struct Case {
        std::string remote_path;
        std::string branch;
        std::optional<std::string> build;
        std::optional<std::string> restart;
        std::string message; // empty: accepted
    };
    // The work tree and branch end up between single quotes in the script, so a quote in the path
    // would end the string early; a blank is fine. A ')' is refused in the build command, which
    // runs inside "( ... )" and would close it too soon, but accepted in the restart command,
    // which stands on a line of its own. A build command that is absent passes, while an empty one
    // is refused.
    const std::vector<Case> cases{
        {"/srv/my app", "main", "npm ci && npm run build", long_256, ""},
        {"/srv/it's", "main", std::nullopt, std::nullopt,
         "work tree contains characters outside [A-Za-z0-9/._- ]. Refusing to embed it in the hook."},
        {"", "main", std::nullopt, std::nullopt, "work tree cannot be empty"},
        {"/srv/app", "ma$in", std::nullopt, std::nullopt,
         "branch contains characters outside [A-Za-z0-9/._- ]. Refusing to embed it in the hook."},
        {"/srv/app", long_257, std::nullopt, std::nullopt, "branch is too long (257 chars; max 256)"},
        {"/srv/app", "main", "make (all)", std::nullopt,
         "remote build command must not contain ')' when embedded inside a subshell."},
        {"/srv/app", "main", std::nullopt, "make (all)", ""},
        {"/srv/app", "main", std::nullopt, long_257, "restart command is too long (257 chars; max 256)"},
        {"/srv/app", "main", std::nullopt, "a\rb", "restart command must not contain newlines."},
        {"/srv/app", "main", std::nullopt, "echo $(id)",
         "restart command must not contain backticks or command substitution."},
        {"/srv/app", "main", "echo `id`", std::nullopt,
         "remote build command must not contain backticks or command substitution."},
        {"/srv/app", "main", "", std::nullopt, "remote build command cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.empty() ? "accepted" : c.message);
        const auto inputs = hook::HookInputs::from_profile(c.remote_path, c.branch, c.build, c.restart);
        if (c.message.empty())
            EXPECT_TRUE(inputs) << inputs.error().message;
        else
            EXPECT_EQ(inputs.error(), AppError::validation(c.message));
    }
}

// Without optional commands the script has 18 lines, and the build and restart commands add one
// each, which makes 20. The searches also fix the order: checkout, build, restart, then the
// message, so a restart never precedes the new files.
TEST(HookScript, OptionalLinesAndInstallEnding) {
    const auto bare = hook::render_post_receive({.work_tree = "/srv/app", .branch = "main"});
    EXPECT_EQ(line_count(bare), 18u);
    EXPECT_NE(bare.find("WORK_TREE='/srv/app'\nBRANCH='main'\n"), std::string::npos);
    // The checkout is directly followed by the message, so an absent command leaves no blank line
    // behind.
    EXPECT_NE(bare.find("checkout -f \"$BRANCH\"\n    echo \"post-receive: deployed"), std::string::npos);

    const auto full = hook::render_post_receive({.work_tree = "/srv/app",
                                                 .branch = "main",
                                                 .remote_build_command = "npm ci",
                                                 .restart_command = "systemctl restart app"});
    EXPECT_EQ(line_count(full), 20u);
    // The build runs in a subshell, so its change of folder does not carry over to the restart
    // command.
    EXPECT_NE(full.find("\n    ( cd \"$WORK_TREE\" && npm ci )\n    systemctl restart app\n    echo"),
              std::string::npos);

    // The quoted end marker keeps the installing shell from expanding $WORK_TREE and the like
    // while it writes the script. The chmod has to stand on this first line, because everything
    // below it up to the marker is file content; && lets it run only if the file was written.
    const std::string head =
        "umask 022 && mkdir -p \"$(dirname '/r/h')\" && cat > '/r/h' <<'__HARBREK_HOOK_END__' && chmod 0755 '/r/h'\n";
    EXPECT_EQ(hook::render_install_command("/r/h", "x\n"), head + "x\n__HARBREK_HOOK_END__\n");
    // A script without a final newline gets one. Otherwise the marker would be glued to the last
    // script line and the shell would not see the end of the text.
    EXPECT_EQ(hook::render_install_command("/r/h", "x"), head + "x\n__HARBREK_HOOK_END__\n");
}

// A project pushed into <server>/.git, a bare repository whose installed hook checks main out
// into <server> and runs the restart command.
class HookedPush : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(HookedPush, PushChecksOutAndRestarts) {
    test_support::TempDir temp;
    const fs::path local = temp.path() / GetParam().first;
    const fs::path server = temp.path() / GetParam().second;
    // The marker file lies directly under the temporary folder, outside the parameterised names,
    // so the blank in "server dir" cannot split the unquoted path in the restart command.
    const fs::path restarted = temp.path() / "restarted";
    fs::create_directories(local / "web");
    std::ofstream{local / "web" / "index.html"} << "hello";
    run_ok({"git", "init", "-q", "-b", "main", local.string()});
    run_ok({"git", "-C", local.string(), "add", "-A"});
    // The identity is passed on the command line because git refuses to commit without one, and
    // the machine may have none configured.
    run_ok({"git", "-C", local.string(), "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m",
            "one"});
    fs::create_directories(server);
    // Only the repository is created here, with no files beside it, so a web folder in the server
    // directory can come only from the hook's checkout.
    run_ok({"git", "init", "-q", "--bare", "-b", "main", (server / ".git").string()});

    const auto inputs =
        hook::HookInputs::from_profile(server.string(), "main", std::nullopt, "touch " + restarted.string());
    ASSERT_TRUE(inputs) << inputs.error().message;
    const fs::path hook_path = server / ".git" / "hooks" / "post-receive";
    const auto install = hook::render_install_command(hook_path.string(), hook::render_post_receive(*inputs));
    // The install text relies on a here-document and &&, so it needs a shell, unlike the push
    // below, which is run straight from its vector.
    run_ok({"/bin/sh", "-c", install});
    // Git skips a hook that is not executable, so with the wrong mode the push would still succeed
    // but nothing would be deployed.
    EXPECT_EQ(fs::status(hook_path).permissions() & fs::perms::all, fs::perms(0755));

    const auto push = git_push::build_git_push_argv({.sync_strategy = "git_push",
                                                     .local_path = local.string(),
                                                     .bare_repo_url = "file://" + (server / ".git").string(),
                                                     .branch = "main"});
    ASSERT_TRUE(push) << push.error().message;
    const auto out = run_ok(push->argv);
    // Git passes the hook's output back to the pushing side on standard error, with "remote: " in
    // front. The script prints this message after the restart command, so the marker file can be
    // checked right away.
    EXPECT_NE(out.err.find("remote: post-receive: deployed main -> " + server.string()), std::string::npos) << out.err;
    EXPECT_TRUE(fs::exists(restarted));
    std::ifstream served{server / "web" / "index.html"};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>{served}, {}), "hello");
}

// The second pair puts blanks into both paths, and so into the push arguments, the quoted install
// path and the hook's WORK_TREE.
INSTANTIATE_TEST_SUITE_P(Paths, HookedPush,
                         ::testing::Values(std::pair<std::string, std::string>{"src", "r"},
                                           std::pair<std::string, std::string>{"my src", "server dir/r"}));

} // namespace
