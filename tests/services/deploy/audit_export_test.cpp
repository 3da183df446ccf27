// The Markdown of stored deploy runs: seeded runs read back through the stores and compared whole
// with the golden documents, the cut of long output blocks, masked URL queries, the history's
// length and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"
#include "seeded_runs.h"
#include "services/deploy/audit_export.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/files.h"

namespace {

using namespace services::deploy::audit_export;

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int index = 0; index < count; ++index)
        out += piece;
    return out;
}

// The tests compare the returned content as a whole string, so a changed space or a missing last
// newline in a golden document fails them as much as a changed word.
std::string golden(std::string_view name) {
    return test_support::read_file(std::filesystem::path(DEPLOY_GOLDEN_DIR) / name);
}

// The limit counts characters. 5000 two-byte characters take 10000 bytes and still come back
// whole, while 8193 of them are cut to 8192 characters, which is 16384 bytes. Exactly 8192
// characters carry no marker.
TEST(DeployAuditTextTest, OutputBlocksAreCutAfter8192Characters) {
    // The marker brings its own line break, so it stands on a separate line even when the text is
    // cut in the middle of a line.
    const std::string marker = "\n\u2026 (truncated)";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"8192 characters whole", repeated("a", 8192), repeated("a", 8192)},
        {"8193 characters cut", repeated("a", 8193), repeated("a", 8192) + marker},
        {"5000 two-byte characters whole", repeated("\u00e9", 5000), repeated("\u00e9", 5000)},
        {"cut between characters, not bytes", repeated("\u00e9", 8193), repeated("\u00e9", 8192) + marker},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(truncate_block(test_case.text), test_case.shown);
    }
    // Times are written as the plain number of seconds, sign included, so a start before 1970
    // needs no special case. The pending run in the history test uses the same -5.
    EXPECT_EQ(format_epoch(-5), "-5");
    EXPECT_EQ(format_epoch(1700000000), "1700000000");
}

// GoogleTest builds a new fixture for each test, so every test starts with this one profile and
// has to seed its own runs.
class DeployAuditExportTest : public ::testing::Test {
protected:
    DeployAuditExportTest() {
        test_support::add_deploy_host(m_db);
        auto settings = test_support::deploy_profile_settings("h1", "atomic");
        settings.name = "Shop";
        settings.environment = "production";
        m_profile_id = test_support::add_deploy_profile(m_db, settings);
    }

    // A failed deploy: a build, a sync and a health check whose URL carries a token.
    void seed_failed_deploy() {
        // These values have to agree with audit_run.md, so a change here needs the same change
        // there. The steps differ on purpose in what they hold: the build has only stdout, the
        // sync has no output at all, and the check has stderr and an error message. The token
        // stands in both the summary and the command of the last step, so masking just one of them
        // is not enough.
        deploy_seed::insert(
            m_db, m_profile_id,
            {.id = "run_failed",
             .started_at = 1700000000,
             .finished_at = 1700000042,
             .outcome = "failed",
             .local_revision_at_start = "0123456789abcdef0123456789abcdef01234567",
             .steps = {{.id = "local_1",
                        .summary = "npm run build",
                        .command = "npm run build",
                        .exit_code = 0,
                        .duration_ms = 1500,
                        .stdout_text = "built 3 files\n"},
                       {.id = "sync_1",
                        .kind = "sync",
                        .summary = "rsync to web:/srv/shop/releases/rel_1700000000_0a1b2c3d",
                        .command = "rsync -az --delete ./ 'root@10.0.0.5:/srv/shop/releases/rel_1700000000_0a1b2c3d/'",
                        .risk = "destructive",
                        .exit_code = 0,
                        .duration_ms = 800},
                       {.id = "verify_1",
                        .kind = "verify",
                        .summary = "Health check GET http://h/health?token=abc",
                        .command = "curl -fsS --max-time 30 'http://h/health?token=abc'",
                        .risk = "read",
                        .status = "failed",
                        .exit_code = 22,
                        .duration_ms = 31,
                        .stderr_text = "curl: (22) The requested URL returned error: 500",
                        .error_message = "Step exited with code 22."}}});
    }

    // The export is a coroutine, and block_on waits here for its result, so the tests can read it
    // like the result of a plain call.
    Result<std::string> single(std::string run_id) {
        return runtime::block_on(export_single_run(m_db.pool(), std::move(run_id)));
    }
    // Without a limit the export's own default applies. The bounds test passes explicit limits,
    // among them values outside the permitted range.
    Result<std::string> history(std::string profile_id, std::int64_t limit = default_history_limit) {
        return runtime::block_on(export_profile_history(m_db.pool(), std::move(profile_id), limit));
    }

    test_support::TestDatabase m_db;
    std::string m_profile_id;
};

TEST_F(DeployAuditExportTest, OneRunMatchesItsGoldenDocumentWithUrlQueriesMasked) {
    seed_failed_deploy();
    // A failed export turns into the text "error", which then shows up as a mismatch below instead
    // of an access to a missing value.
    const std::string text = single("run_failed").value_or("error");
    EXPECT_EQ(text, golden("audit_run.md"));
    // This holds apart from the golden document: if that file were ever written again from output
    // containing the token, the comparison above would pass and this check would still fail.
    EXPECT_EQ(text.find("token=abc"), std::string::npos);
    // The parameter's name stays and its value is replaced, in the heading as well as in the
    // command block. The 3 is the step's position in the run, counted from one.
    EXPECT_NE(text.find("### 3 \u2014 Health check GET http://h/health?token=[REDACTED]\n"), std::string::npos);
    EXPECT_NE(text.find("```\ncurl -fsS --max-time 30 'http://h/health?token=[REDACTED]'\n```\n"), std::string::npos);
}

TEST_F(DeployAuditExportTest, AHistoryMatchesItsGoldenDocumentNewestFirst) {
    // The older run is stored first, so a history in order of insertion would not match the golden
    // document. Its negative start also has to sort below 1700000100.
    deploy_seed::insert(m_db, m_profile_id, {.id = "run_pending", .started_at = -5, .outcome = "pending"});
    // The rollback names run_pending as the run it undoes, so that run is stored before it.
    deploy_seed::insert(m_db, m_profile_id,
                        {.id = "run_rollback",
                         .started_at = 1700000100,
                         .finished_at = 1700000101,
                         .kind = "rollback",
                         .live_revision_after = "89abcdef",
                         .rollback_of_run_id = "run_pending",
                         .steps = {{.id = "rollback_activate_1",
                                    .kind = "remote_exec",
                                    .target = "ssh",
                                    .summary = "Repoint current \u2192 releases/rel_1 and restart",
                                    .command = "ln -sfn /srv/shop/releases/rel_1 /srv/shop/.current.tmp",
                                    .risk = "destructive",
                                    .exit_code = 0}}});
    EXPECT_EQ(history(m_profile_id).value_or("error"), golden("audit_history.md"));
}

TEST_F(DeployAuditExportTest, StoredOutputIsCutOnlyPast8192Characters) {
    // Both streams exceed 8192 bytes, but only stdout exceeds 8192 characters. This takes the
    // limit through the database and the renderer, where the first test calls truncate_block
    // directly.
    deploy_seed::insert(m_db, m_profile_id,
                        {.id = "run_output",
                         .steps = {{.id = "long_1",
                                    .summary = "long",
                                    .command = "",
                                    .stdout_text = repeated("a", 8193),
                                    .stderr_text = repeated("\u00e9", 5000)}}});
    const std::string text = single("run_output").value_or("error");
    // The expected text begins with the empty command's block: it is still written, as a fence
    // around one blank line, and the stdout section follows it.
    EXPECT_NE(text.find("\n```\n\n```\n\n**stdout**\n\n```\n" + repeated("a", 8192) + "\n\u2026 (truncated)\n```\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("**stderr**\n\n```\n" + repeated("\u00e9", 5000) + "\n```\n\n"), std::string::npos);
}

TEST_F(DeployAuditExportTest, TheHistoryCountsTheRunsListedWithinTheStoreBounds) {
    // A known profile without runs is a success with its own sentence in place of the count line.
    // An unknown profile is an error, as the last test shows.
    EXPECT_EQ(history(m_profile_id).value_or("error"), "# Deploy history \u2014 Shop\n\nNo runs recorded.\n");
    // The index is also the start time, so run_2 is the newest and has to appear even when a
    // single run is listed.
    for (int index = 0; index < 3; ++index)
        deploy_seed::insert(m_db, m_profile_id, {.id = "run_" + std::to_string(index), .started_at = index});
    // The count is that of the runs listed, not of those stored: limit 2 says 2 although three
    // exist. Limits of 0 and -3 are raised to 1, and 1000 yields the three there are.
    const struct {
        std::int64_t limit;
        const char* count_line;
    } cases[] = {{2, "\n\n2 run(s). Newest first.\n\n"},
                 {0, "\n\n1 run(s). Newest first.\n\n"},
                 {-3, "\n\n1 run(s). Newest first.\n\n"},
                 {1000, "\n\n3 run(s). Newest first.\n\n"}};
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.limit);
        const std::string text = history(m_profile_id, test_case.limit).value_or("error");
        // The line breaks in front of the number belong to the search. Without them "2 run(s)"
        // would also be found inside "12 run(s)".
        EXPECT_NE(text.find(test_case.count_line), std::string::npos) << text;
        EXPECT_NE(text.find("`run_2`"), std::string::npos) << "the newest run comes first";
    }
}

TEST_F(DeployAuditExportTest, UnknownRunsAndProfilesAreNotFound) {
    const auto run = single("run_missing");
    // The assertion ends the test if the export succeeds, because the lines below read an error
    // that a successful result does not hold.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, "NOT_FOUND");
    EXPECT_EQ(run.error().message, "Deploy run was not found.");
    const auto profile = history("deploy_missing");
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().code, "NOT_FOUND");
    EXPECT_EQ(profile.error().message, "Deploy profile was not found.");
}

} // namespace
