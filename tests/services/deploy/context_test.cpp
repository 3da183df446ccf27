// The deploy context the assistant is given: the diff cut down to its file header lines, the
// rendered text, and the whole context read from a real repository and seeded runs, with secrets
// and URL query values masked.
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"
#include "seeded_runs.h"
#include "services/deploy/context.h"
#include "services/deploy/profiles.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/files.h"
#include "support/git_fixture.h"

namespace {

using namespace services::deploy::context;
using test_support::git;
using test_support::make_repository;
using test_support::trimmed_line;

// Stands in for a diff that has content but no file header to keep, so the reader still learns
// that something changed. A diff that is empty or just white space gives an empty summary instead.
const std::string omitted = "(changes present \u2014 bodies omitted from AI context)\n";

// A header line counts by its place, not by its first characters. Removing the SQL comment "-- db
// password hunter2" puts a further minus in front and yields "--- db password hunter2", which
// looks like a file header but lies inside a hunk. Keeping it would leak the changed line. The
// next "diff --git" line ends the hunk and lets headers through again.
TEST(DeployContextDiffTest, KeepsOnlyTheFileHeaderLines) {
    const struct {
        const char* name;
        std::string diff;
        std::string summary;
    } cases[] = {
        {"removed and added lines that look like headers stay out",
         "diff --git a/config.sql b/config.sql\nindex 1111111..2222222 100644\n--- a/config.sql\n+++ b/config.sql\n"
         "@@ -1,3 +1,3 @@\n keep\n--- db password hunter2\n+++ added\n",
         "diff --git a/config.sql b/config.sql\n--- a/config.sql\n+++ b/config.sql\n"},
        {"every file's header, a new file's /dev/null included",
         "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n"
         "diff --git a/b.txt b/b.txt\nnew file mode 100644\n--- /dev/null\n+++ b/b.txt\n@@ -0,0 +1 @@\n+z\n",
         "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
         "diff --git a/b.txt b/b.txt\n--- /dev/null\n+++ b/b.txt\n"},
        {"carriage returns dropped", "diff --git a/x b/x\r\n--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-old\r\n",
         "diff --git a/x b/x\n--- a/x\n+++ b/x\n"},
        {"hunks without headers", "@@ -1 +1 @@\n-old\n+new\n--- x\n+++ y\n", omitted},
        {"header-like lines before any file", "--- a/x\n+++ b/x\n", omitted},
        {"empty", "", ""},
        {"blank", " \n\t\n", ""},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(summarize_diff(test_case.diff), test_case.summary);
    }
}

TEST(DeployContextDiffTest, StopsBeforeTheHeaderLineThatReachesTheLimit) {
    std::string diff;
    std::string headers;
    // The hundred headers come to 10260 bytes and have to exceed the limit. If they all fitted, no
    // next line would be left for the last check to measure.
    for (int index = 0; index < 100; ++index) {
        const std::string name = "folder/file_" + std::to_string(index) + ".txt";
        const std::string header = "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name + "\n";
        headers += header;
        // The hunks go into the diff alone, so headers holds what an unlimited summary would be,
        // and the real summary has to be a beginning of it.
        diff += header + "@@ -1 +1 @@\n-old\n+new\n";
    }
    const std::string summary = summarize_diff(diff);
    // These three conditions make the next step valid: the summary is a prefix of the headers and
    // ends after a whole line, so the text following it starts with the first line left out.
    ASSERT_LT(summary.size(), diff_summary_limit_bytes);
    ASSERT_TRUE(headers.starts_with(summary));
    ASSERT_TRUE(summary.ends_with('\n'));
    const std::string next_line = headers.substr(summary.size(), headers.find('\n', summary.size()) - summary.size());
    // Guards against cutting too early. The line left out, counted without its line break, has to
    // bring the size to the limit or past it; a line that fitted below the limit should have been
    // kept.
    EXPECT_GE(summary.size() + next_line.size(), diff_summary_limit_bytes) << next_line;
}

TEST(DeployContextTextTest, RendersOptionalLinesOnlyWhenPresent) {
    // With every field set, the order of the lines is fixed too. The diff section is set off by a
    // blank line before its title and another one at its end.
    DeployContextSummary full{.profile_id = "deploy_1",
                              .profile_name = "Shop",
                              .local_path = "/home/u/shop",
                              .remote_path = "/srv/shop",
                              .environment = "production",
                              .diff_summary = "diff --git a/x b/x\n--- a/x\n+++ b/x\n",
                              .local_revision = "abc1234",
                              .live_revision = "def5678",
                              .last_run = "deploy failed at 100",
                              .dirty = true};
    EXPECT_EQ(render_text(full), "DEPLOY CONTEXT\nprofile: Shop (deploy_1)\nenvironment: production\n"
                                 "local_path: /home/u/shop\nremote_path: /srv/shop\nlocal_revision: abc1234\n"
                                 "live_revision: def5678\ndirty: true\nlast_run: deploy failed at 100\n\n"
                                 "DIFF SUMMARY (redacted, file names + line stats only)\n"
                                 "diff --git a/x b/x\n--- a/x\n+++ b/x\n\n");
    // The revisions, the last run and the diff are left unset, and their lines vanish along with
    // the whole diff section. The dirty line is still written, as false.
    DeployContextSummary bare{.profile_id = "deploy_1",
                              .profile_name = "Shop",
                              .local_path = "/l",
                              .remote_path = "/r",
                              .environment = "staging"};
    EXPECT_EQ(render_text(bare), "DEPLOY CONTEXT\nprofile: Shop (deploy_1)\nenvironment: staging\nlocal_path: /l\n"
                                 "remote_path: /r\ndirty: false\n");
}

TEST(DeployContextTextTest, MasksQueryValuesOfEveryUrlInAText) {
    // Each value is masked on its own, and names, separators and the fragment "#top" survive. "&v"
    // has no equals sign and so no value to hide. The closing quote ends the first URL, the ssh
    // scheme counts as well, and "no?query=here" stays untouched since it is no URL.
    EXPECT_EQ(redact_url_queries("curl -fsS 'http://h/health?token=abc&v' then https://x/y?a=1&b=2#top, "
                                 "ssh://u@h/r.git?k=v and no?query=here"),
              "curl -fsS 'http://h/health?token=[REDACTED]&v' then https://x/y?a=[REDACTED]&b=[REDACTED]#top, "
              "ssh://u@h/r.git?k=[REDACTED] and no?query=here");
}

// Joins a real repository with a stored profile that points at it. Both are built anew for each
// test, so a test may change the files or remove the folder.
class DeployContextBuildTest : public test_support::GitTest {
protected:
    DeployContextBuildTest() {
        test_support::add_deploy_host(m_db);
        m_repo = make_repository(root() / "shop");
        // The second line is chosen for the dirty test: once it is removed, the diff shows it as
        // "--- db password hunter2", just like a file header.
        test_support::write_file(m_repo / "config.sql", "keep\n-- db password hunter2\n");
        git(m_repo, {"add", "-A"});
        // The file has to be committed, because a file left uncommitted would make the tree dirty
        // and spoil the clean case.
        git(m_repo, {"commit", "-q", "-m", "config"});
        auto settings = test_support::deploy_profile_settings("h1");
        settings.name = "Shop";
        settings.environment = "production";
        // Replaces the helper's local path with the repository. The remote path keeps its default,
        // which the expected texts show as /r.
        settings.local_path = m_repo.string();
        m_profile_id = test_support::add_deploy_profile(m_db, settings);
    }

    // Reads the profile again on each call, so a test can change its row with SQL first and see
    // the effect in the context.
    Result<std::string> build() {
        auto profile = runtime::block_on(services::deploy::profiles::get_profile(m_db.pool(), m_profile_id));
        // An ASSERT cannot be used here, since it returns nothing from a function that has to
        // return a value. The failure is recorded, and the explicit return below passes the error
        // on.
        EXPECT_TRUE(profile);
        if (!profile)
            return std::unexpected(profile.error());
        return runtime::block_on(build_summary(m_db.pool(), *profile));
    }

    // Git ends its answer with a line break, which has to go before the hash can be set into an
    // expected line.
    std::string head() { return trimmed_line(git(m_repo, {"rev-parse", "HEAD"})); }

    test_support::TestDatabase m_db;
    std::filesystem::path m_repo;
    std::string m_profile_id;
};

TEST_F(DeployContextBuildTest, ACleanTreeWithoutRunsHasNoLastRunAndNoDiff) {
    // The local revision is the full hash. Neither a live revision nor a run has been stored, so
    // those lines are absent, and a clean tree has no diff section.
    EXPECT_EQ(build().value_or("error"), "DEPLOY CONTEXT\nprofile: Shop (" + m_profile_id +
                                             ")\nenvironment: production\nlocal_path: " + m_repo.string() +
                                             "\nremote_path: /r\nlocal_revision: " + head() + "\ndirty: false\n");
}

TEST_F(DeployContextBuildTest, ADirtyTreeAndAFailedRunAreToldWithoutSecretsOrChangedLines) {
    test_support::write_file(m_repo / "config.sql", "keep\nPASSWORD=hunter2\n");
    // The live revision comes from the profile's row, not from a run, so it is set there before
    // build() reads the profile.
    m_db.execute("UPDATE deploy_profiles SET last_remote_revision = 'abc1234' WHERE id = '" + m_profile_id + "'");
    std::string long_error;
    for (int index = 0; index < 3000; ++index)
        long_error += "\u00e9";
    // An older run without a failure. If it were picked by mistake, the last run line would show
    // 100 instead of 200.
    deploy_seed::insert(m_db, m_profile_id, {.id = "run_old", .started_at = 100, .finished_at = 110});
    // Two steps fail, and the context names the first of them, s3, so the text "later" must not
    // appear. The stderr holds both kinds of secret: a URL query value and an assignment.
    deploy_seed::insert(
        m_db, m_profile_id,
        {.id = "run_new",
         .started_at = 200,
         .outcome = "failed",
         .steps = {{.id = "s1", .summary = "Build", .command = "npm run build"},
                   {.id = "s2", .summary = "Sync", .command = "rsync"},
                   {.id = "s3",
                    .kind = "verify",
                    .summary = "Health check GET http://h/health?id=7",
                    .command = "curl -fsS --max-time 30 'http://h/health?id=7'",
                    .risk = "read",
                    .status = "failed",
                    .stderr_text = "error for http://h/health?id=7 API_TOKEN=s3cr3t " + long_error},
                   {.id = "s4", .summary = "Later", .command = "true", .status = "failed", .stderr_text = "later"}}});

    // The stderr is masked, cut to 2048 characters (of two bytes each past its ASCII start), then
    // its URL's query is masked with the rest of the line.
    const std::string masked_start = "error for http://h/health?id=7 API_TOKEN=[REDACTED] ";
    // The masked start has 52 characters, which leaves 2048 - 52 = 1996 of the two-byte
    // characters, or 3992 bytes. Masking the query afterwards turns "7" into "[REDACTED]" and adds
    // 9 characters, so the text shown may exceed 2048. Masking the URL before the cut would give a
    // shorter tail and fail here.
    const std::string expected_stderr = "error for http://h/health?id=[REDACTED] API_TOKEN=[REDACTED] " +
                                        long_error.substr(0, (2048 - masked_start.size()) * 2);
    // The comparison covers the whole text, so the new PASSWORD line and the removed comment are
    // both proven absent: the diff section ends after its three header lines.
    EXPECT_EQ(build().value_or("error"),
              "DEPLOY CONTEXT\nprofile: Shop (" + m_profile_id + ")\nenvironment: production\nlocal_path: " +
                  m_repo.string() + "\nremote_path: /r\nlocal_revision: " + head() +
                  "\nlive_revision: abc1234\ndirty: true\nlast_run: deploy failed at 200; failed step: Health check "
                  "GET http://h/health?id=[REDACTED]; stderr: " +
                  expected_stderr +
                  "\n\nDIFF SUMMARY (redacted, file names + line stats only)\n"
                  "diff --git a/config.sql b/config.sql\n--- a/config.sql\n+++ b/config.sql\n\n");
}

TEST_F(DeployContextBuildTest, AMissingFolderIsRefused) {
    // The profile was stored while the folder existed and can still be read. The refusal therefore
    // comes from building the context, with an error in place of a context that lacks its git
    // lines.
    std::filesystem::remove_all(m_repo);
    const auto built = build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code, "VALIDATION");
    EXPECT_EQ(built.error().message, "Local path does not exist.");
}

} // namespace
