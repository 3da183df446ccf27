// The rsync command line, word by word as the shell sees it, its display text and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/deploy/sync.h"

namespace {

namespace sync = services::deploy::sync;

// Fields not named here keep their defaults, so each test sets build_local, artifact_path or
// exclude_patterns itself when it needs them.
sync::RsyncProfile rsync_profile(std::string local_path, std::string remote_path) {
    return {.sync_strategy = "rsync", .local_path = std::move(local_path), .remote_path = std::move(remote_path)};
}

// The words as they appear in command_line: those with a star are quoted, while .git/ or id_rsa
// stay bare. There is no blank at the end, so text appended to it must begin with one.
constexpr std::string_view default_exclude_words =
    "--exclude=.git/ '--exclude=.git/**' --exclude=.env '--exclude=.env.*' '--exclude=*.pem' "
    "'--exclude=*.key' '--exclude=*.p12' --exclude=id_rsa --exclude=id_ed25519 '--exclude=secrets/**'";

TEST(RsyncArgv, CommandLineQuotesOnlyWordsThatNeedItAndNeverPrompts) {
    // The source is given without a trailing slash and gains one, which makes rsync copy the
    // folder's contents rather than the folder itself. The target already has its slash and does
    // not get a second.
    const auto on_2222 = sync::build_rsync_argv(rsync_profile("/home/u/site", "/srv/app/"), {"u", "h", 2222}, false);
    ASSERT_TRUE(on_2222) << on_2222.error().message;
    EXPECT_EQ(on_2222->command_line,
              "rsync -a -i -z " + std::string{default_exclude_words} +
                  " -e 'ssh -p 2222 -o BatchMode=yes -o StrictHostKeyChecking=yes' -- /home/u/site/ u@h:/srv/app/");
    EXPECT_EQ(on_2222->argv.back(), "u@h:/srv/app/");

    // Port 22 keeps the transport options; a blank in the source and a user pattern with a glob
    // come out quoted, each as one word.
    auto profile = rsync_profile("/home/u/my app", "srv/app");
    // Of these four, " node_modules " is trimmed, the empty one is dropped, ".env" is not repeated
    // because the defaults already hold it, and "it's" arrives with its quote escaped.
    profile.exclude_patterns = {" node_modules ", "", ".env", "it's"};
    const auto on_22 = sync::build_rsync_argv(profile, {"u", "h", 22}, false);
    ASSERT_TRUE(on_22);
    EXPECT_EQ(on_22->command_line,
              "rsync -a -i -z " + std::string{default_exclude_words} +
                  " --exclude=node_modules '--exclude=it'\\''s' -e 'ssh -o BatchMode=yes -o StrictHostKeyChecking=yes'"
                  " -- '/home/u/my app/' u@h:/srv/app/");
    // Quotes belong to command_line alone. The argv word keeps the blank unquoted, since no shell
    // splits it.
    EXPECT_EQ(on_22->argv[on_22->argv.size() - 2], "/home/u/my app/");
}

TEST(RsyncArgv, DryRunFlagsAndDisplay) {
    const auto plan = sync::build_rsync_argv(rsync_profile("/p", "/srv/app"), {"u", "h", 22}, true);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->command_line.starts_with("rsync -a -i -z --dry-run --exclude=.git/ "));
    // The display text differs from command_line: it quotes every pattern, leaves out the ssh
    // transport option and puts an arrow between source and target.
    EXPECT_EQ(plan->display,
              "rsync -a -i -z --dry-run --exclude='.git/' --exclude='.git/**' --exclude='.env' --exclude='.env.*' "
              "--exclude='*.pem' --exclude='*.key' --exclude='*.p12' --exclude='id_rsa' --exclude='id_ed25519' "
              "--exclude='secrets/**' -- /p/ → u@h:/srv/app/");
}

TEST(RsyncArgv, RemoteDirectoryAndSource) {
    struct Case {
        std::string remote_path;
        bool build_local;
        std::optional<std::string> artifact_path;
        std::string source;
        std::string target;
    };
    // A relative remote path is anchored at the root, blanks around it are cut, and an empty one
    // becomes "/". The artifact path counts only together with build_local: " /dist" is then
    // trimmed and placed below the project as /p/dist/, while without build_local the source stays
    // /p/.
    const std::vector<Case> cases{
        {"srv/app", false, std::nullopt, "/p/", "u@h:/srv/app/"},
        {"  /srv/app/ ", false, std::nullopt, "/p/", "u@h:/srv/app/"},
        {"", false, std::nullopt, "/p/", "u@h:/"},
        {"/srv/app", true, " /dist", "/p/dist/", "u@h:/srv/app/"},
        {"/srv/app", false, "/dist", "/p/", "u@h:/srv/app/"},
        {"/srv/app", true, std::nullopt, "/p/", "u@h:/srv/app/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote_path + " / " + c.artifact_path.value_or("<none>"));
        auto profile = rsync_profile("/p", c.remote_path);
        profile.build_local = c.build_local;
        profile.artifact_path = c.artifact_path;
        const auto plan = sync::build_rsync_argv(profile, {"u", "h", 22}, false);
        ASSERT_TRUE(plan);
        // Source and target are the last two words, so they can be checked without counting the
        // options before them.
        EXPECT_EQ(plan->argv[plan->argv.size() - 2], c.source);
        EXPECT_EQ(plan->argv.back(), c.target);
    }
}

TEST(RsyncArgv, Refusals) {
    auto artifact_blank = rsync_profile("/p", "/srv");
    artifact_blank.build_local = true;
    // Nothing is left of this text once blanks and slashes are stripped. It is refused rather than
    // treated as unset, which would send the whole project.
    artifact_blank.artifact_path = " // ";
    EXPECT_EQ(sync::build_rsync_argv(artifact_blank, {"u", "h", 22}, false).error(),
              AppError::validation("artifactPath cannot be empty."));

    auto git_push = rsync_profile("/p", "/srv");
    // The paths are valid here, so the strategy alone causes the refusal.
    git_push.sync_strategy = "git_push";
    EXPECT_EQ(sync::build_rsync_argv(git_push, {"u", "h", 22}, false).error(),
              AppError::validation("Only the rsync sync strategy is implemented in Wave D1."));

    // Patterns rsync would read as rules, in a profile stored before they were refused.
    for (const std::string pattern : {"!", " - index.html", "+ .env"}) {
        auto stored = rsync_profile("/p", "/srv");
        // The harmless "dist" comes first to show that one bad pattern refuses the whole list
        // instead of being skipped. A leading blank, as in " - index.html", does not hide the rule
        // prefix.
        stored.exclude_patterns = {"dist", pattern};
        EXPECT_EQ(sync::build_rsync_argv(stored, {"u", "h", 22}, false).error(),
                  AppError::validation("Exclude patterns contain shell metacharacters that cannot be transferred safely."))
            << pattern;
    }

    // An empty vector has no program to start, so it is an error; any other vector is passed on
    // word for word.
    EXPECT_EQ(sync::build_subprocess({}).error(), AppError::validation("rsync command arguments are empty."));
    const auto command = sync::build_subprocess({"rsync", "--version"});
    ASSERT_TRUE(command);
    EXPECT_EQ(command->argv, (std::vector<std::string>{"rsync", "--version"}));
}

} // namespace
