// Deploy run records over a real database file: the JSON form of a stored run, the conversion
// of stored texts, the typed step calls, the start-up sweep with its log line, and the failed
// step outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/deploy/executor.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/runs.h"
#include "services/deploy/runs_json.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/log_capture.h"
#include "json/json.h"

namespace {

namespace model = services::deploy::model;
namespace runs = services::deploy::runs;
namespace repo = storage::repositories::deploy_runs;

// Gives each test a new database with one host and one profile, so the runs a test inserts are the
// only ones in it.
class DeployRunRecordsTest : public ::testing::Test {
protected:
    DeployRunRecordsTest() {
        test_support::add_deploy_host(m_db);
        m_profile = test_support::add_deploy_profile(m_db, test_support::deploy_profile_settings("h1", "atomic"));
    }

    test_support::TestDatabase m_db;
    std::string m_profile;
};

TEST_F(DeployRunRecordsTest, AStoredRunReadsBackAsItsJson) {
    // One remote step with both an environment and a release id, so that optional parts of the
    // plan show up in the JSON as values and not just as null.
    model::DeployPlan plan{
        .profile_id = m_profile,
        .steps = {{.id = "remote_1",
                   .kind = model::DeployStepKind::RemoteExec,
                   .target = model::DeployStepTarget::Ssh,
                   .summary = "Restart",
                   .command = "echo restarted",
                   .preview = "ssh web: echo restarted",
                   .risk = model::DeployStepRisk::Execute}},
        .has_remote_exec = true,
        .environment = model::DeployEnvironment::Staging,
        .release_id = "rel_5_abcd0123",
    };
    // Goes through the repository, which takes trigger and kind as the stored texts. The plan is
    // written out by the same encoder that the expected text below checks.
    const auto run_id = runtime::block_on(repo::insert_run(m_db.pool(), {.profile_id = m_profile,
                                                                         .plan_json = json::write(json::encode(plan)),
                                                                         .triggered_by = "user",
                                                                         .kind = "deploy",
                                                                         .release_id = plan.release_id}));
    ASSERT_TRUE(run_id);
    ASSERT_TRUE(runtime::block_on(runs::insert_step(m_db.pool(), *run_id, 0, plan.steps[0])));
    // Fixed times replace the real ones, so the whole JSON can be compared as one text.
    m_db.execute("UPDATE deploy_runs SET started_at = 100 WHERE id = '" + *run_id + "'");
    ASSERT_TRUE(runtime::block_on(runs::update_step_status(m_db.pool(), "remote_1", model::DeployStepStatus::Running)));
    // The numbers are a duration of 42 ms and exit code 3, followed by stdout, stderr, the
    // truncated flag and no error message.
    ASSERT_TRUE(runtime::block_on(runs::record_step_result(m_db.pool(), "remote_1", model::DeployStepStatus::Failed, 42,
                                                           3, "hello\n", "oops\n", false, std::nullopt)));
    // Comes after the typed calls so that these times are the ones read back. The duration stays
    // 42 in the JSON although the two times are one second apart: it is the stored value and is
    // not worked out from them.
    m_db.execute("UPDATE deploy_run_steps SET started_at = 101, finished_at = 102 WHERE id = 'remote_1'");

    const auto run = runtime::block_on(runs::get_run(m_db.pool(), *run_id));
    ASSERT_TRUE(run);
    // The plan appears as a nested object with its keys in alphabetical order, while run and step
    // keep the encoder's own order. The run is still "pending" although its step failed, because
    // the step calls change only the step's row.
    EXPECT_EQ(json::write(json::encode(*run)),
              R"({"id":")" + *run_id + R"(","profileId":")" + m_profile +
                  R"(","startedAt":100,"finishedAt":null,"outcome":"pending","localRevisionAtStart":null,)"
                  R"("localDirtyAtStart":false,"liveRevisionAfter":null,"planJson":{"buildLocal":false,)"
                  R"("environment":"staging","hasRemoteExec":true,"hasSync":false,"profileId":")" +
                  m_profile +
                  R"(","releaseId":"rel_5_abcd0123","rollbackOfRunId":null,"steps":[{"command":"echo restarted",)"
                  R"("id":"remote_1","kind":"remote_exec","preview":"ssh web: echo restarted","risk":"execute",)"
                  R"("summary":"Restart","target":"ssh"}]},"triggeredBy":"user","kind":"deploy",)"
                  R"("rollbackOfRunId":null,"releaseId":"rel_5_abcd0123","steps":[{"id":"remote_1","runId":")" +
                  *run_id +
                  R"(","stepIndex":0,"kind":"remote_exec","target":"ssh","summary":"Restart",)"
                  R"("command":"echo restarted","risk":"execute","status":"failed","startedAt":101,)"
                  R"("finishedAt":102,"durationMs":42,"exitCode":3,"stdout":"hello\n","stderr":"oops\n",)"
                  R"("truncated":false,"errorMessage":null}]})");
    // The plan stored in the run reads back as the plan that was written.
    const auto parsed = json::parse(run->plan_json);
    ASSERT_TRUE(parsed);
    // Decoding the stored text has to give an equal plan, so nothing is lost between writing a run
    // and executing it later.
    EXPECT_EQ(json::decode<model::DeployPlan>(*parsed).value(), plan);

    const auto missing = runtime::block_on(runs::get_run(m_db.pool(), "x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "NOT_FOUND");
    EXPECT_EQ(missing.error().message, "Deploy run was not found.");
}

TEST_F(DeployRunRecordsTest, StoredTextsConvertExactlyOrFailAsTheDatabaseError) {
    // A valid row to start from. The flag is 7 here and 2 in the step below to show that any
    // number other than zero reads as true.
    const repo::DeployRunRow run{.id = "run_a",
                                 .profile_id = m_profile,
                                 .started_at = 1,
                                 .outcome = "running",
                                 .local_dirty_at_start = 7,
                                 .plan_json = "[]",
                                 .triggered_by = "ai_proposal",
                                 .kind = "rollback"};
    const repo::DeployStepRow step{.id = "s",
                                   .run_id = "run_a",
                                   .kind = "verify",
                                   .target = "local",
                                   .summary = "x",
                                   .command = "c",
                                   .risk = "read",
                                   .status = "skipped",
                                   .truncated = 2};
    // Converts without touching the database, so texts that the table's own checks would refuse
    // can be tried too.
    const auto good = runs::row_to_run(run, {step});
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->local_dirty_at_start);
    EXPECT_EQ(good->triggered_by, model::DeployTrigger::AiProposal);
    EXPECT_EQ(good->kind, model::DeployRunKind::Rollback);
    EXPECT_EQ(good->outcome, model::DeployRunOutcome::Running);
    EXPECT_TRUE(good->steps.at(0).truncated);
    EXPECT_EQ(good->steps.at(0).status, model::DeployStepStatus::Skipped);

    struct Case {
        std::string name;
        repo::DeployRunRow run;
        repo::DeployStepRow step;
    };
    std::vector<Case> cases;
    // Copies the valid rows and changes one field in the copy. Since the unchanged rows convert, a
    // failure can only come from that field.
    const auto with_run = [&](std::string name, auto change) {
        Case c{std::move(name), run, step};
        change(c.run);
        cases.push_back(std::move(c));
    };
    const auto with_step = [&](std::string name, auto change) {
        Case c{std::move(name), run, step};
        change(c.step);
        cases.push_back(std::move(c));
    };
    // Texts are matched exactly: "User" is not "user", and "ssh " with a trailing blank is not
    // "ssh". Nothing is trimmed, folded to lower case or replaced by a default.
    with_run("trigger case", [](auto& r) { r.triggered_by = "User"; });
    with_run("outcome", [](auto& r) { r.outcome = "done"; });
    with_run("kind", [](auto& r) { r.kind = "Deploy"; });
    with_step("target case", [](auto& s) { s.target = "Local"; });
    with_step("target blank", [](auto& s) { s.target = "ssh "; });
    with_step("step kind", [](auto& s) { s.kind = "exec"; });
    with_step("risk", [](auto& s) { s.risk = "high"; });
    with_step("status", [](auto& s) { s.status = "RUNNING"; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto converted = runs::row_to_run(c.run, {c.step});
        ASSERT_FALSE(converted);
        // The error is the general database one whichever field was bad, so a caller cannot tell
        // the fields apart by it.
        EXPECT_EQ(converted.error(), AppError::database());
    }

    // Plan texts: unreadable is the empty array; so is one that gives a key twice, which the
    // strict reader refuses.
    const std::vector<std::pair<std::string, std::string>> plans = {
        {"[]", "[]"},
        {"not json", "[]"},
        {R"({"b":1,"a":2,"b":3})", "[]"},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({ "steps" : [ ] })", R"({"steps":[]})"},
    };
    for (const auto& [stored, read] : plans) {
        SCOPED_TRACE(stored);
        auto changed = run;
        changed.plan_json = stored;
        // A run without step rows is valid and gives an empty list.
        const auto converted = runs::row_to_run(changed, {});
        ASSERT_TRUE(converted);
        // A readable plan is parsed and written again, so it comes back without blanks and with
        // sorted keys: {"b":1,"a":2} is read as {"a":2,"b":1}. Unlike a bad outcome or kind, an
        // unreadable plan does not fail the conversion.
        EXPECT_EQ(converted->plan_json, read);
        EXPECT_TRUE(converted->steps.empty());
    }
}

TEST_F(DeployRunRecordsTest, AnUnreadableRowFailsTheReadAndTheWholeList) {
    // Columns not named here take the table's defaults, which have to convert for this row to
    // count as the good one.
    m_db.execute("INSERT INTO deploy_runs (id, profile_id, started_at) VALUES ('run_good', '" + m_profile + "', 1)");
    // Only a database written by other means can hold such a text.
    m_db.execute("PRAGMA ignore_check_constraints = ON; "
                 "INSERT INTO deploy_runs (id, profile_id, started_at, triggered_by) VALUES ('run_bad', '" +
                 m_profile + "', 2, 'User'); PRAGMA ignore_check_constraints = OFF;");
    EXPECT_TRUE(runtime::block_on(runs::get_run(m_db.pool(), "run_good")));
    // The row is there, so the error is the database one and not "not found".
    EXPECT_EQ(runtime::block_on(runs::get_run(m_db.pool(), "run_bad")).error(), AppError::database());
    // One bad row fails the whole list. The caller gets neither run_good alone nor any sign of
    // which row was bad.
    EXPECT_EQ(runtime::block_on(runs::list_runs(m_db.pool(), m_profile, 10)).error(), AppError::database());
}

TEST_F(DeployRunRecordsTest, TheStartUpSweepLogsOnlyWhenItFailedARun) {
    // One run was left running and one has ended. The sweep may only touch the first.
    m_db.execute("INSERT INTO deploy_runs (id, profile_id, started_at, outcome) VALUES ('run_r', '" + m_profile +
                 "', 1, 'running'), ('run_s', '" + m_profile + "', 2, 'success')");
    // The interrupted run has a step that was also running, so the sweep has to close both the run
    // and the step.
    m_db.execute("INSERT INTO deploy_run_steps (id, run_id, step_index, kind, target, summary, command, risk, status) "
                 "VALUES ('s0', 'run_r', 0, 'local_exec', 'local', 'Build', 'sleep 30', 'execute', 'running')");
    {
        // The capture lives only in this block, so the second sweep is counted apart from the
        // first.
        test_support::LogCapture log("harbrek_terminal_lib=info");
        const auto swept = runtime::block_on(runs::reconcile_interrupted_runs(m_db.pool()));
        ASSERT_TRUE(swept);
        // Counts the runs it failed. The run that had already succeeded is not among them.
        EXPECT_EQ(*swept, 1);
        EXPECT_EQ(log.count("reconciled interrupted deploy runs"), 1U);
    }
    const auto run = runtime::block_on(runs::get_run(m_db.pool(), "run_r"));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->outcome, model::DeployRunOutcome::Failed);
    EXPECT_NE(run->finished_at, std::nullopt);
    EXPECT_EQ(run->steps.at(0).status, model::DeployStepStatus::Failed);
    // The step carries a message because no exit code exists to explain its end.
    EXPECT_EQ(run->steps.at(0).error_message, "The program ended while this step was running.");
    {
        test_support::LogCapture log("harbrek_terminal_lib=info");
        // The first sweep left nothing running, so a second one finds no work, returns 0 and logs
        // nothing.
        EXPECT_EQ(runtime::block_on(runs::reconcile_interrupted_runs(m_db.pool())).value(), 0);
        EXPECT_EQ(log.count("reconciled interrupted deploy runs"), 0U);
    }
}

// For a step that failed before any command gave a result. The message is put into stderr as well
// as the error message, so it is seen by a reader of either, and the missing exit code shows that
// no command ended. A command that did run and fail has an exit code and no error message instead.
TEST(StepOutcomeTest, AFailureWithoutACommandResultCarriesItsMessageTwice) {
    const auto outcome = services::deploy::executor::StepOutcome::failed("rsync was not found");
    EXPECT_EQ(outcome.status, model::DeployStepStatus::Failed);
    EXPECT_EQ(outcome.stderr_text, "rsync was not found");
    EXPECT_EQ(outcome.error_message, "rsync was not found");
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_FALSE(outcome.truncated);
}

} // namespace
