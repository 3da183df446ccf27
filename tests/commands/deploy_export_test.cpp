// The assistant's deploy context, the recipes and the audit export as the page calls them: the
// context of a dirty repository with a failed run, the five recipes with their nulls, the history
// and single-run documents of seeded runs, and the feature gate in front of all three.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "../services/deploy/seeded_runs.h"
#include "command_harness.h"
#include "process/run.h"
#include "services/deploy/service.h"
#include "support/temp_dir.h"

namespace deploy_export_commands {

using test_support::error_record;

// Runs git in the folder with a fixed identity; fails the test when git fails.
void run_git(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    // The -c options must come before the subcommand, where git reads them as settings for this
    // one call. Commits therefore work on a machine with no git identity configured.
    std::vector<std::string> argv{"git", "-c", "user.name=Deploy Test", "-c", "user.email=deploy@test.invalid"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = process::run_blocking({.argv = std::move(argv), .working_directory = folder});
    // Failure comes in two forms: the process result is an error and carries its own message, or
    // git ran and exited unsuccessfully, in which case its stderr is shown. The check is
    // non-fatal, so the caller carries on after a failed step.
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own database, a
// repository with one commit and a clean tree, and one profile pointing at it. Tests add the dirty
// file, the runs or the closed gate themselves.
class DeployExportCommandsTest : public test_support::CommandHarness {
protected:
    DeployExportCommandsTest() {
        // The service and its runner use the same pool as the harness, so rows a test seeds
        // through m_db are visible to the commands. Both are registered before the first command
        // is dispatched.
        auto service = std::make_shared<services::deploy::profiles::DeployService>(m_db.pool());
        service->attach_runner(std::make_shared<services::deploy::runner::DeployRunner>(m_db.pool()));
        m_app.state.add(service);
        // The profile below refers to this host by its generated id, so the host has to be created
        // first.
        const std::string host =
            ok("hosts_create",
               R"({"input":{"label":"web","address":"10.0.0.5","port":22,"username":"root","authMethod":"agent"}})")
                ["id"]
                    .get<std::string>();
        m_repo = m_dir.path() / "shop";
        std::filesystem::create_directories(m_repo);
        // The branch is named explicitly because git's default is configurable, and the profile
        // below names "main".
        run_git(m_repo, {"init", "-q", "-b", "main"});
        // The second line is a trap for the diff summary. Once deleted, it gets a "-" prefix, so
        // "-- db password" shows up in the diff as "--- db password", which looks like a "---
        // a/file" header. The temporary stream closes at the end of the statement, so the content
        // is on disk before git add.
        std::ofstream(m_repo / "config.sql") << "keep\n-- db password hunter2\n";
        run_git(m_repo, {"add", "-A"});
        run_git(m_repo, {"commit", "-q", "-m", "config"});
        m_profile = ok("deploy_profiles_create",
                       R"({"input":{"name":"Shop","hostId":")" + host + R"(","localPath":")" + m_repo.string() +
                           R"(","remotePath":"/srv/shop","environment":"production","branch":"main",)"
                           R"("syncStrategy":"rsync"}})")["id"]
                        .get<std::string>();
    }

    std::string text_of(std::string name, const std::string& args) {
        return ok(std::move(name), args).get<std::string>();
    }

    // An UPDATE that matches no row succeeds silently, so the settings are read through their
    // command before the 'default' row is edited. The json() call stores a real JSON boolean; a
    // bare 'false' would be stored as the string "false".
    void set_deploy_enabled(bool enabled) {
        ok("settings_get", "{}");
        m_db.execute(std::string("UPDATE settings SET config = json_set(config, '$.deployEnabled', json('") +
                     (enabled ? "true" : "false") + "')) WHERE id = 'default'");
    }

    test_support::TempDir m_dir;
    std::filesystem::path m_repo;
    // Generated by the create command, so expected texts are assembled from it instead of being
    // fixed literals.
    std::string m_profile;
};

// The export appears twice because a runId selects a different document. Run "run_x" does not
// exist, yet the answer must be FORBIDDEN and not NOT_FOUND, which shows that the gate is checked
// before any lookup.
TEST_F(DeployExportCommandsTest, WithDeployOffEveryCommandIsForbidden) {
    set_deploy_enabled(false);
    const std::string gate_closed =
        error_record("FORBIDDEN", "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy.");
    const struct {
        const char* command;
        std::string args;
    } calls[] = {
        {"deploy_recipes_list", "{}"},
        {"deploy_context_preview", R"({"profileId":")" + m_profile + R"("})"},
        {"deploy_audit_export", R"({"args":{"profileId":")" + m_profile + R"("}})"},
        {"deploy_audit_export", R"({"args":{"profileId":")" + m_profile + R"(","runId":"run_x"}})"},
    };
    for (const auto& call : calls) {
        // Two of the calls share a command name, so the arguments are what identify a failing
        // case.
        SCOPED_TRACE(call.args);
        EXPECT_EQ(rejected(call.command, call.args), gate_closed);
    }
}

TEST_F(DeployExportCommandsTest, RecipesListsTheFiveRecipesWithNullsForAbsentFields) {
    const auto recipes = ok("deploy_recipes_list", "{}");
    ASSERT_TRUE(recipes.is_array());
    std::vector<std::string> ids;
    for (const auto& recipe : recipes) {
        ids.push_back(recipe["id"].get<std::string>());
        EXPECT_EQ(recipe["syncStrategy"], "rsync");
    }
    // Comparing whole vectors checks the number and order of the recipes too, which the indexes 2
    // and 0 below rely on.
    EXPECT_EQ(ids, (std::vector<std::string>{"static-site", "node-artifacts-only", "docker-compose", "pm2-restart",
                                             "python-venv-gunicorn"}));
    // Comparing the written text fixes key order and requires absent fields to appear as null
    // instead of being left out. This recipe has three nulls, while the static site one below has
    // only remoteBuildCommand.
    EXPECT_EQ(json::write(recipes[2]),
              R"({"id":"docker-compose","name":"Docker Compose pull & up","summary":"rsync the compose file )"
              R"((no build artifacts), then `docker compose pull && up -d` on the server.","environment":"staging",)"
              R"("syncStrategy":"rsync","releaseStrategy":"direct","buildLocal":false,"buildCommand":null,)"
              R"("artifactPath":null,"remoteBuildCommand":null,)"
              R"("restartCommand":"docker compose pull && docker compose up -d",)"
              R"("excludePatterns":[".git/",".env","node_modules/","src/","tests/"]})");
    EXPECT_EQ(json::write(recipes[0]),
              R"({"id":"static-site","name":"Static site → Nginx","summary":"Build a static site locally, rsync )"
              R"(the `dist/` folder to Nginx, then reload Nginx.","environment":"production","syncStrategy":"rsync",)"
              R"("releaseStrategy":"atomic","buildLocal":true,"buildCommand":"npm run build","artifactPath":"dist/",)"
              R"("remoteBuildCommand":null,"restartCommand":"sudo systemctl reload nginx",)"
              R"("excludePatterns":[".git/",".env","node_modules/"]})");
}

TEST_F(DeployExportCommandsTest, ContextPreviewShowsTheStateWithOnlyTheDiffsFileHeaders) {
    // Opening the stream truncates the file, so "keep" stays, the committed password line is
    // removed and a new one is added. The uncommitted diff then holds the password on both a
    // deleted and an added line.
    std::ofstream(m_repo / "config.sql") << "keep\nPASSWORD=hunter2\n";
    deploy_seed::insert(m_db, m_profile, {.id = "run_ok", .started_at = 100, .finished_at = 101});
    // This run starts at 200, after run_ok at 100, so it must be the one reported as last. Its
    // failed step comes second, so the preview has to choose by status and not take the first
    // step.
    deploy_seed::insert(m_db, m_profile,
                        {.id = "run_failed",
                         .started_at = 200,
                         .outcome = "failed",
                         .steps = {{.id = "s_build", .summary = "Build", .command = "make"},
                                   {.id = "s_restart",
                                    .kind = "remote_exec",
                                    .target = "ssh",
                                    .summary = "Restart app",
                                    .command = "systemctl restart app",
                                    .status = "failed",
                                    .stderr_text = "boom"}}});

    const std::string text = text_of("deploy_context_preview", R"({"profileId":")" + m_profile + R"("})");
    EXPECT_TRUE(text.starts_with("DEPLOY CONTEXT\nprofile: Shop (" + m_profile + ")\nenvironment: production\n"))
        << text;
    EXPECT_NE(text.find("\ndirty: true\n"), std::string::npos) << text;
    // Each part comes from the seeded run: 200 is started_at, "Restart app" is the failed step's
    // summary and "boom" its stderr_text. The newlines at both ends make this match a whole line.
    EXPECT_NE(text.find("\nlast_run: deploy failed at 200; failed step: Restart app; stderr: boom\n"),
              std::string::npos)
        << text;
    // Matching the end of the text proves that nothing follows the "+++" header: hunks and changed
    // lines are dropped, as is git's "index" line. A filter that kept every line starting with
    // "---" would leave the deleted password line here and fail.
    EXPECT_TRUE(text.ends_with("\n\nDIFF SUMMARY (redacted, file names + line stats only)\n"
                               "diff --git a/config.sql b/config.sql\n--- a/config.sql\n+++ b/config.sql\n\n"))
        << text;
    // Searches the whole preview, so the password may not turn up in an earlier section either.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;

    EXPECT_EQ(rejected("deploy_context_preview", R"({"profileId":"deploy_missing"})"),
              error_record("NOT_FOUND", "Deploy profile was not found."));
}

TEST_F(DeployExportCommandsTest, AuditExportWritesTheHistoryOrOneRunUnderItsOwnProfile) {
    const std::string history_args = R"({"args":{"profileId":")" + m_profile + R"("}})";
    // Run before any seeding: an existing profile without runs gives a short document, not an
    // error.
    EXPECT_EQ(text_of("deploy_audit_export", history_args), "# Deploy history \u2014 Shop\n\nNo runs recorded.\n");

    deploy_seed::insert(m_db, m_profile, {.id = "run_a", .started_at = 100, .finished_at = 101});
    // A run still in progress counts in the history as well. Starting at 200 against run_a's 100,
    // it must be listed first.
    deploy_seed::insert(m_db, m_profile, {.id = "run_b", .started_at = 200, .outcome = "running"});
    const std::string history = text_of("deploy_audit_export", history_args);
    EXPECT_TRUE(history.starts_with("# Deploy history \u2014 Shop\n\n2 run(s). Newest first.\n\n---\n\n"
                                    "# Deploy run \u2014 Shop\n\n- **Run id:** `run_b`\n"))
        << history;
    // A null runId selects the history just as a missing one does. With limit 1 the heading says
    // "1 run(s)" although two are stored, so it counts the exported runs.
    const std::string newest =
        text_of("deploy_audit_export", R"({"args":{"profileId":")" + m_profile + R"(","runId":null,"limit":1}})");
    EXPECT_TRUE(newest.starts_with("# Deploy history \u2014 Shop\n\n1 run(s). Newest first.\n\n---\n\n"
                                   "# Deploy run \u2014 Shop\n\n- **Run id:** `run_b`\n"))
        << newest;
    EXPECT_EQ(newest.find("`run_a`"), std::string::npos) << newest;

    // No profile has the id "other", yet the export succeeds: with a runId, the run's own profile
    // supplies the title and environment. The whole text is compared, and since run_a was seeded
    // without steps, the document ends right after the Steps heading.
    EXPECT_EQ(text_of("deploy_audit_export", R"({"args":{"profileId":"other","runId":"run_a"}})"),
              "# Deploy run \u2014 Shop\n\n- **Run id:** `run_a`\n- **Kind:** deploy\n- **Outcome:** success\n"
              "- **Started:** 100\n- **Finished:** 101\n- **Environment:** production\n- **Sync strategy:** rsync\n\n"
              "## Steps\n\n");
    EXPECT_EQ(rejected("deploy_audit_export", R"({"args":{"profileId":")" + m_profile + R"(","runId":"run_x"}})"),
              error_record("NOT_FOUND", "Deploy run was not found."));
    // Without a runId the profile id does matter, so the same "other" is now rejected.
    EXPECT_EQ(rejected("deploy_audit_export", R"({"args":{"profileId":"other"}})"),
              error_record("NOT_FOUND", "Deploy profile was not found."));
}

} // namespace deploy_export_commands
