// The deploy_runs repository on a fresh migrated database: the inserts and their refusals, the time
// stamps of the step updates, the orderings of the reads and the start-up sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "storage/repositories/deploy_runs.h"
#include "support/database.h"
#include "support/deploy_rows.h"

namespace {

namespace deploy_runs = storage::repositories::deploy_runs;

// Tests take this before a write and compare the stored stamp with it, which avoids fixed times: a
// fresh stamp is at least the earlier reading.
std::int64_t now() {
    return runtime::default_clock().now().value();
}

// Runs need a profile and a profile needs a host, so both exist before each test. Tests about
// single runs use m_profile; those about telling profiles apart create a second one.
class DeployRunsRepositoryTest : public ::testing::Test {
protected:
    // The order matters: the host has to be there before the profile that names it.
    DeployRunsRepositoryTest() {
        test_support::add_deploy_host(m_db);
        m_profile = create_profile();
    }

    // Each call adds a further profile on the same host and returns its id.
    std::string create_profile() {
        return test_support::add_deploy_profile(m_db, test_support::deploy_profile_settings("h1"));
    }

    // A run row written directly, for the orderings and the sweep.
    void add_run(const std::string& id, std::int64_t started_at, const std::string& outcome,
                 const std::string& kind = "deploy", const std::string& profile = "") {
        // The values are pasted into the SQL text, so ids and outcomes must not contain quotes. An
        // empty profile argument stands for the fixture's own profile. The outcome and start time
        // can be chosen freely here.
        m_db.execute("INSERT INTO deploy_runs (id, profile_id, started_at, outcome, kind) VALUES ('" + id + "', '" +
                     (profile.empty() ? m_profile : profile) + "', " + std::to_string(started_at) + ", '" + outcome +
                     "', '" + kind + "')");
    }

    // Goes through the repository, so the step starts out as insert_step leaves it. The summary
    // carries the id, which lets a read be matched to its step. A failed ASSERT leaves only this
    // helper, not the calling test.
    void add_step(const std::string& id, const std::string& run_id, std::int64_t index) {
        ASSERT_TRUE(runtime::block_on(deploy_runs::insert_step(m_db.pool(), run_id, index,
                                                               {.id = id,
                                                                .kind = "remote_exec",
                                                                .target = "ssh",
                                                                .summary = "S " + id,
                                                                .command = "c",
                                                                .risk = "execute"})));
    }

    // Reads the whole run and searches its steps, so it also depends on the step belonging to that
    // run. When nothing matches it records a failure and returns an empty row; ASSERT can't be
    // used in a function that returns a value.
    deploy_runs::DeployStepRow step(const std::string& run_id, const std::string& step_id) {
        const auto run = runtime::block_on(deploy_runs::get_run(m_db.pool(), run_id));
        EXPECT_TRUE(run);
        if (run)
            for (const auto& found : run->steps)
                if (found.id == step_id)
                    return found;
        ADD_FAILURE() << "no step " << step_id;
        return {};
    }

    test_support::TestDatabase m_db;
    std::string m_profile;
};

TEST_F(DeployRunsRepositoryTest, InsertsARunWithItsStepsAndRefusesBadOnes) {
    // Taken before the insert, so that the stored start time can be bracketed between this reading
    // and a later one.
    const auto before = now();
    const auto id = runtime::block_on(deploy_runs::insert_run(m_db.pool(), {.profile_id = m_profile,
                                                                            .local_revision_at_start = "abc",
                                                                            .local_dirty_at_start = true,
                                                                            .plan_json = R"({"steps":[]})",
                                                                            .triggered_by = "ai_proposal",
                                                                            .kind = "deploy",
                                                                            .release_id = "rel_1_ab"}));
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->starts_with("run_"));
    // Four characters of "run_" and 36 after it.
    EXPECT_EQ(id->size(), 40U);
    // Inserted out of order: the read gives step_index order.
    add_step("s2", *id, 2);
    add_step("s0", *id, 0);
    add_step("s1", *id, 1);

    const auto run = runtime::block_on(deploy_runs::get_run(m_db.pool(), *id));
    ASSERT_TRUE(run);
    // Together with the next check this shows that the repository stamps the start itself; the
    // insert passes no time.
    EXPECT_GE(run->run.started_at, before);
    EXPECT_LE(run->run.started_at, now());
    // The insert names no outcome, so a new run is pending, with no finish time and no live
    // revision.
    EXPECT_EQ(run->run.outcome, "pending");
    EXPECT_EQ(run->run.finished_at, std::nullopt);
    EXPECT_EQ(run->run.live_revision_after, std::nullopt);
    EXPECT_EQ(run->run.local_revision_at_start, "abc");
    // Passed as true, read back as the integer 1.
    EXPECT_EQ(run->run.local_dirty_at_start, 1);
    EXPECT_EQ(run->run.plan_json, R"({"steps":[]})");
    EXPECT_EQ(run->run.triggered_by, "ai_proposal");
    EXPECT_EQ(run->run.release_id, "rel_1_ab");
    EXPECT_EQ(run->run.rollback_of_run_id, std::nullopt);
    // Fatal, because the lines below index the steps directly.
    ASSERT_EQ(run->steps.size(), 3U);
    EXPECT_EQ(run->steps[0].id, "s0");
    EXPECT_EQ(run->steps[2].id, "s2");
    EXPECT_EQ(run->steps[1].status, "pending");
    EXPECT_EQ(run->steps[1].summary, "S s1");
    // Output that is not there yet is an empty text, while a time that is not there yet is absent.
    EXPECT_EQ(run->steps[1].stdout_text, "");
    EXPECT_EQ(run->steps[1].truncated, 0);
    EXPECT_EQ(run->steps[1].started_at, std::nullopt);

    // A reference to a missing run comes back as a conflict, not as "not found", which is kept for
    // the read of a missing run below.
    const auto unknown_run = runtime::block_on(deploy_runs::insert_step(
        m_db.pool(), "run_x", 0,
        {.id = "s9", .kind = "sync", .target = "local", .summary = "s", .command = "c", .risk = "read"}));
    ASSERT_FALSE(unknown_run);
    EXPECT_EQ(unknown_run.error().code, "CONFLICT");
    // The index 3 is free and the run exists, so the reused id "s0" is the one reason for the
    // refusal.
    const auto used_id = runtime::block_on(deploy_runs::insert_step(
        m_db.pool(), *id, 3,
        {.id = "s0", .kind = "sync", .target = "local", .summary = "s", .command = "c", .risk = "read"}));
    ASSERT_FALSE(used_id);
    EXPECT_EQ(used_id.error().code, "CONFLICT");
    const auto unknown_profile = runtime::block_on(deploy_runs::insert_run(
        m_db.pool(), {.profile_id = "deploy_x", .plan_json = "[]", .triggered_by = "user", .kind = "deploy"}));
    ASSERT_FALSE(unknown_profile);
    EXPECT_EQ(unknown_profile.error().code, "CONFLICT");

    const auto missing = runtime::block_on(deploy_runs::get_run(m_db.pool(), "x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::not_found("Deploy run"));
    EXPECT_EQ(missing.error().message, "Deploy run was not found.");
}

TEST_F(DeployRunsRepositoryTest, StatusUpdatesStampOnlyTheirTimes) {
    struct Case {
        std::string status;
        bool moves_start;
        bool moves_finish;
    };
    // Just "running" moves the start, and the five final states move the finish; "pending" and
    // "approved" move neither.
    const std::vector<Case> cases = {
        {"pending", false, false}, {"approved", false, false}, {"running", true, false},   {"rejected", false, true},
        {"success", false, true},  {"failed", false, true},    {"cancelled", false, true}, {"skipped", false, true},
    };
    add_run("run_a", 1, "running");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string id = "s_" + c.status;
        // All eight steps share index 0, so the repository accepts a repeated index within a run;
        // only the id must be unique.
        add_step(id, "run_a", 0);
        // Both times get small known values first. A stamp that was left alone still reads 5 or 6,
        // while one that was moved is at least the clock reading taken next.
        m_db.execute("UPDATE deploy_run_steps SET started_at = 5, finished_at = 6 WHERE id = '" + id + "'");
        const auto before = now();
        ASSERT_TRUE(runtime::block_on(deploy_runs::update_step_status(m_db.pool(), id, c.status)));
        const auto row = step("run_a", id);
        EXPECT_EQ(row.status, c.status);
        // An empty optional compares less than any value, so the GE checks also fail when the time
        // is missing.
        if (c.moves_start)
            EXPECT_GE(row.started_at, before);
        else
            EXPECT_EQ(row.started_at, 5);
        if (c.moves_finish)
            EXPECT_GE(row.finished_at, before);
        else
            EXPECT_EQ(row.finished_at, 6);
    }
    // A step that was never stamped gets only its finish time from "skipped".
    add_step("s_fresh", "run_a", 1);
    ASSERT_TRUE(runtime::block_on(deploy_runs::update_step_status(m_db.pool(), "s_fresh", "skipped")));
    EXPECT_EQ(step("run_a", "s_fresh").started_at, std::nullopt);
    // The finish time is set even though the step has no start, so a finished step need not have
    // one.
    EXPECT_NE(step("run_a", "s_fresh").finished_at, std::nullopt);
    // An unknown step id is accepted and changes nothing, as with the results recorded in the next
    // test.
    EXPECT_TRUE(runtime::block_on(deploy_runs::update_step_status(m_db.pool(), "nope", "running")));
}

TEST_F(DeployRunsRepositoryTest, AResultKeepsAnEarlierStartAndStoresEveryField) {
    add_run("run_a", 1, "running");
    add_step("ran", "run_a", 0);
    add_step("never", "run_a", 1);
    // Gives "ran" an earlier start, while "never" goes straight from pending to a result. The two
    // steps cover both ways the start time is settled.
    m_db.execute("UPDATE deploy_run_steps SET status = 'running', started_at = 5 WHERE id = 'ran'");
    const auto before = now();
    ASSERT_TRUE(runtime::block_on(
        deploy_runs::record_step_result(m_db.pool(), "ran", "failed", 1234, 3, "out\n", "err\n", true, std::nullopt)));
    // A step that did not get as far as an exit code: the code stays absent instead of becoming 0,
    // and the error message carries the reason.
    ASSERT_TRUE(runtime::block_on(
        deploy_runs::record_step_result(m_db.pool(), "never", "failed", 0, std::nullopt, "", "boom", false, "boom")));
    EXPECT_TRUE(runtime::block_on(
        deploy_runs::record_step_result(m_db.pool(), "nope", "success", 1, 0, "", "", false, std::nullopt)));

    const auto ran = step("run_a", "ran");
    EXPECT_EQ(ran.status, "failed");
    // The start already stored wins; recording the result fills it only when it is absent.
    EXPECT_EQ(ran.started_at, 5);
    EXPECT_GE(ran.finished_at, before);
    // Stored as passed in, not worked out from the times: the start here is 5 and the finish is
    // the present clock.
    EXPECT_EQ(ran.duration_ms, 1234);
    EXPECT_EQ(ran.exit_code, 3);
    EXPECT_EQ(ran.stdout_text, "out\n");
    EXPECT_EQ(ran.stderr_text, "err\n");
    EXPECT_EQ(ran.truncated, 1);
    EXPECT_EQ(ran.error_message, std::nullopt);

    const auto never = step("run_a", "never");
    EXPECT_GE(never.started_at, before);
    // Without an earlier start, the start and the finish get the same stamp, so the step doesn't
    // look unstarted once it has a result.
    EXPECT_EQ(never.started_at, never.finished_at);
    EXPECT_EQ(never.exit_code, std::nullopt);
    EXPECT_EQ(never.truncated, 0);
    EXPECT_EQ(never.error_message, "boom");
}

TEST_F(DeployRunsRepositoryTest, PreviousSuccessfulRunIsTheNewestForwardDeploy) {
    const auto other = create_profile();
    // The newer rows are decoys, and each is ruled out for one reason: run_failed by its outcome,
    // run_rollback and run_hook by their kind, run_other by its profile. A query that dropped one
    // of these conditions would return that run instead of run_new.
    add_run("run_old", 10, "success");
    add_run("run_new", 20, "success");
    add_run("run_failed", 30, "failed");
    add_run("run_rollback", 40, "success", "rollback");
    add_run("run_hook", 45, "success", "hook_install");
    add_run("run_other", 50, "success", "deploy", other);
    struct Case {
        std::string profile;
        std::optional<std::string> exclude;
        std::optional<std::string> expected;
    };
    // Without run_new the answer falls back to run_old at time 10. Leaving out run_rollback
    // changes nothing, since it is no candidate anyway. The other profile has a single run, so
    // leaving that out gives no answer.
    const std::vector<Case> cases = {
        {m_profile, std::nullopt, "run_new"},
        {m_profile, "run_new", "run_old"},
        // Leaving out an older run does not limit the search to runs before it.
        {m_profile, "run_old", "run_new"},
        {m_profile, "run_rollback", "run_new"},
        {other, "run_other", std::nullopt},
        {"deploy_none", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + " without " + c.exclude.value_or("-"));
        const auto found = runtime::block_on(deploy_runs::previous_successful_run(m_db.pool(), c.profile, c.exclude));
        // Finding no run is a success that holds an empty optional; only a failed query ends the
        // test here.
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.expected);
    }
}

TEST_F(DeployRunsRepositoryTest, ListsNewestFirstWithinTheClampedLimit) {
    const auto other = create_profile();
    // 205 runs of the first profile at times 1..205, one of the other profile in between.
    m_db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
                 "INSERT INTO deploy_runs (id, profile_id, started_at) SELECT 'run_' || i, '" +
                 m_profile + "', i FROM n");
    // Time 100 puts this run in the middle of the first profile's runs, so the combined list has
    // to merge by time instead of grouping by profile.
    add_run("run_other", 100, "success", "deploy", other);
    // Two runs in the same second: the later inserted comes first.
    add_run("run_tie_a", 300, "pending");
    add_run("run_tie_b", 300, "pending");
    // Inserted with the higher index first, so the order checked at the end can't come from the
    // order of insertion.
    add_step("s1", "run_tie_b", 1);
    add_step("s0", "run_tie_b", 0);

    struct Case {
        std::optional<std::string> profile;
        std::int64_t limit;
        std::vector<std::string> first_ids;
        std::size_t size;
    };
    // There are 208 runs in all: 205, one of the other profile and two tied ones. A limit of 0 or
    // -5 is raised to 1, 3 is used as it is, and 500 is cut to 200. An unknown profile gives an
    // empty list, not an error.
    const std::vector<Case> cases = {
        {std::nullopt, 0, {"run_tie_b"}, 1},
        {std::nullopt, -5, {"run_tie_b"}, 1},
        {std::nullopt, 3, {"run_tie_b", "run_tie_a", "run_205"}, 3},
        {std::nullopt, 500, {"run_tie_b"}, 200},
        {other, 50, {"run_other"}, 1},
        {std::string("deploy_none"), 50, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.value_or("all") + " " + std::to_string(c.limit));
        const auto runs = runtime::block_on(deploy_runs::list_runs(m_db.pool(), c.profile, c.limit));
        ASSERT_TRUE(runs);
        // Fatal, so the loops below don't index past the end of a shorter list.
        ASSERT_EQ(runs->size(), c.size);
        for (std::size_t i = 0; i < c.first_ids.size(); ++i)
            EXPECT_EQ((*runs)[i].run.id, c.first_ids[i]);
        // Neighbours may be equal, since runs can share a start time, but a later entry must not
        // be newer than the one before it.
        for (std::size_t i = 1; i < runs->size(); ++i)
            EXPECT_GE((*runs)[i - 1].run.started_at, (*runs)[i].run.started_at);
    }
    // All profiles: the other profile's run sits among them by time.
    const auto all = runtime::block_on(deploy_runs::list_runs(m_db.pool(), std::nullopt, 200));
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::ranges::any_of(*all, [](const auto& run) { return run.run.id == "run_other"; }));
    // The first entry is run_tie_b, the one tied run that has steps; the list returns them with
    // the run, in index order.
    const auto& tie = all->front();
    ASSERT_EQ(tie.steps.size(), 2U);
    EXPECT_EQ(tie.steps[0].id, "s0");
    EXPECT_EQ(tie.steps[1].id, "s1");
}

TEST_F(DeployRunsRepositoryTest, TheSweepFailsUnfinishedRunsAndTheirRunningSteps) {
    // One run for each side of the sweep: two unfinished ones that it must close and a finished
    // one that it must leave alone.
    add_run("run_pending", 1, "pending");
    add_run("run_running", 2, "running");
    add_run("run_done", 3, "success");
    add_step("p0", "run_pending", 0);
    add_step("r0", "run_running", 0);
    add_step("r1", "run_running", 1);
    add_step("r2", "run_running", 2);
    add_step("d0", "run_done", 0);
    // The running run now holds a finished step, a running one and one not started, so the sweep
    // has to tell them apart within a single run.
    m_db.execute("UPDATE deploy_run_steps SET status = 'success', finished_at = 7 WHERE id = 'r0'");
    m_db.execute("UPDATE deploy_run_steps SET status = 'running', started_at = 8 WHERE id IN ('r1')");
    // A running step of a finished run is not the sweep's business.
    m_db.execute("UPDATE deploy_run_steps SET status = 'running', started_at = 9 WHERE id = 'd0'");
    m_db.execute("UPDATE deploy_runs SET finished_at = 10 WHERE id = 'run_done'");

    const auto before = now();
    const auto swept = runtime::block_on(deploy_runs::fail_interrupted_runs(m_db.pool()));
    ASSERT_TRUE(swept);
    // A pending run counts as interrupted too, so both run_pending and run_running are closed.
    EXPECT_EQ(swept->runs, 2);
    // Only r1: it is running and its run is unfinished. Step d0 is running as well, but its run
    // has already succeeded.
    EXPECT_EQ(swept->steps, 1);

    for (const std::string id : {"run_pending", "run_running"}) {
        const auto run = runtime::block_on(deploy_runs::get_run(m_db.pool(), id));
        ASSERT_TRUE(run);
        EXPECT_EQ(run->run.outcome, "failed") << id;
        EXPECT_GE(run->run.finished_at, before) << id;
    }
    const auto interrupted = step("run_running", "r1");
    EXPECT_EQ(interrupted.status, "failed");
    // The sweep adds the finish time and the message but keeps the start, so it stays visible when
    // the step began.
    EXPECT_EQ(interrupted.started_at, 8);
    EXPECT_GE(interrupted.finished_at, before);
    EXPECT_EQ(interrupted.error_message, "The program ended while this step was running.");
    // Finished and never-started steps stay as they were.
    EXPECT_EQ(step("run_running", "r0").status, "success");
    EXPECT_EQ(step("run_running", "r0").finished_at, 7);
    // A step that had not started stays pending even though its run is now failed, so a failed run
    // may hold pending steps.
    EXPECT_EQ(step("run_running", "r2").status, "pending");
    EXPECT_EQ(step("run_pending", "p0").status, "pending");
    EXPECT_EQ(step("run_done", "d0").status, "running");
    const auto done = runtime::block_on(deploy_runs::get_run(m_db.pool(), "run_done"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->run.outcome, "success");
    // The finish time 10 is kept, so the sweep does not stamp a finished run again.
    EXPECT_EQ(done->run.finished_at, 10);

    // Nothing left to sweep the second time.
    const auto again = runtime::block_on(deploy_runs::fail_interrupted_runs(m_db.pool()));
    ASSERT_TRUE(again);
    // The first sweep set both outcomes to "failed", so neither run matches any more and a
    // repeated sweep does no harm. The step count is 0 as well, although d0 is still running.
    EXPECT_EQ(again->runs, 0);
    EXPECT_EQ(again->steps, 0);
}

} // namespace
