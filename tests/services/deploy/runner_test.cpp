// The deploy runner over a real database file with plans of local steps: the run's events in
// order, the first failing step ending the run, a cancel between steps, the live revision read
// from the project, the claim of a profile, and runs whose execution fails part way, or whose
// profile is deleted before they start, ending "failed" instead of staying "running" or "pending".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "process/run.h"
#include "runtime/runtime.h"
#include "services/deploy/profiles.h"
#include "services/deploy/runner.h"
#include "services/deploy/runs_json.h"
#include "storage/repositories/deploy_profiles.h"
#include "storage/repositories/deploy_runs.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/git_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
namespace model = services::deploy::model;
namespace runner = services::deploy::runner;

// Every event as (name, payload).
class RecordingSink final : public events::Sink {
public:
    // Holds the lock because the run may deliver from another thread while a test reads or waits.
    // The payload is parsed here, so tests index events as JSON, and the notify wakes a waiting
    // wait_for_step() to look again.
    void deliver(std::string_view name, std::string payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), json::parse(payload).value());
        m_changed.notify_all();
    }
    // Hands out a copy made under the lock, so a caller can walk the events while a run still
    // delivers more.
    std::vector<std::pair<std::string, json::Value>> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Waits until an update with the step's status arrives.
    bool wait_for_step(const std::string& step_id, const std::string& status) {
        std::unique_lock lock(m_mutex);
        // The predicate searches the whole history, so an update that arrived before the call
        // counts too and no wake-up can be missed. After 20 seconds without a match the result is
        // false, which the calling test asserts on.
        return m_changed.wait_for(lock, 20s, [&] {
            for (const auto& [name, payload] : m_events)
                if (name == "deploy:run:update" && payload["step"]["id"] == step_id &&
                    payload["step"]["status"] == status)
                    return true;
            return false;
        });
    }

private:
    // Mutable because all() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, json::Value>> m_events;
};

// Builds a step whose command is run by the local shell and doubles as its preview. Later calls
// find a step by its id alone, so a test that creates several runs in one database has to give
// each step its own id.
model::DeployStep local_step(std::string id, std::string command) {
    return {.id = std::move(id),
            .kind = model::DeployStepKind::LocalExec,
            .target = model::DeployStepTarget::Local,
            .summary = "Run " + command,
            .command = command,
            .preview = command,
            .risk = model::DeployStepRisk::Execute};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own project
// directory, database file, runner and empty event list.
class DeployRunnerTest : public ::testing::Test {
protected:
    DeployRunnerTest() {
        // The host goes in before the profile, whose settings name it as h1.
        test_support::add_deploy_host(m_db);
        auto settings = test_support::deploy_profile_settings("h1");
        // The runner reads the live revision from this directory. It starts without a repository,
        // and tests that need a commit make one in it.
        settings.local_path = m_project.path().string();
        m_profile = test_support::add_deploy_profile(m_db, settings);
    }

    // Stores a run with its steps and does not start it. A failure is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value, and the caller then gets an empty
    // run.
    model::DeployRun create(std::vector<model::DeployStep> steps) {
        model::DeployPlan plan{.profile_id = m_profile, .steps = std::move(steps)};
        auto run = runtime::block_on(
            m_runner->create_run(m_profile, plan, model::DeployTrigger::User, model::DeployRunKind::Deploy, std::nullopt));
        EXPECT_TRUE(run) << (run ? "" : run.error().message);
        return run.value_or(model::DeployRun{});
    }

    // Blocks the calling thread until the run has ended, so tests that act in the middle of a run
    // call it through std::async.
    Result<model::DeployRun> execute(const std::string& run_id) {
        return runtime::block_on(m_runner->execute_run(m_events, run_id));
    }

    // "outcome stepIndex status" of every update, in order.
    std::vector<std::string> update_trail() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : m_sink->all())
            if (name == "deploy:run:update")
                out.push_back(payload["outcome"].get<std::string>() + " " +
                              std::to_string(payload["step"]["stepIndex"].get<int>()) + " " +
                              payload["step"]["status"].get<std::string>());
        return out;
    }

    test_support::TempDir m_project;
    test_support::TestDatabase m_db;
    std::string m_profile;
    // Built from m_db's pool, so it has to stay declared after m_db: members are initialised in
    // declaration order and destroyed in reverse. The emitter below depends on m_sink in the same
    // way.
    std::shared_ptr<runner::DeployRunner> m_runner = std::make_shared<runner::DeployRunner>(m_db.pool());
    std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
    events::Emitter m_events{m_sink};
};

TEST_F(DeployRunnerTest, StepsRunInOrderAndTheFirstFailureEndsTheRun) {
    test_support::LogCapture log("harbrek_terminal_lib=warn");
    // The second command writes to stderr and exits with 3, so the third must never start.
    const auto created = create({local_step("a_1", "echo one"), local_step("b_1", "echo oops >&2; exit 3"),
                                 local_step("c_1", "echo never")});
    ASSERT_EQ(created.steps.size(), 3u);
    EXPECT_EQ(created.outcome, model::DeployRunOutcome::Pending);

    const auto run = execute(created.id);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->outcome, model::DeployRunOutcome::Failed);
    EXPECT_TRUE(run->finished_at.has_value());
    // No live revision is recorded for a run that failed.
    EXPECT_EQ(run->live_revision_after, std::nullopt);
    EXPECT_EQ(run->steps[0].status, model::DeployStepStatus::Success);
    EXPECT_EQ(run->steps[0].stdout_text, "one\n");
    EXPECT_EQ(run->steps[1].status, model::DeployStepStatus::Failed);
    EXPECT_EQ(run->steps[1].exit_code, 3);
    // A command that ran and failed is described by its exit code and stderr, so there is no
    // separate error message.
    EXPECT_EQ(run->steps[1].error_message, std::nullopt);
    // A failure leaves the later steps pending. After a cancel the next step is marked cancelled
    // instead.
    EXPECT_EQ(run->steps[2].status, model::DeployStepStatus::Pending);

    // The run turning "running" is announced first, with step 0 still pending. Each executed step
    // then gives one update at its start and one at its end, and step 2 gives none. The closing
    // "failed -1 success" has a placeholder step whose status says nothing about the run, so the
    // outcome is the part to read.
    EXPECT_EQ(update_trail(), (std::vector<std::string>{"running 0 pending", "running 0 running", "running 0 success",
                                                        "running 1 running", "running 1 failed", "failed -1 success"}));
    const auto last = m_sink->all().back().second;
    EXPECT_EQ(last["step"]["id"], "");
    EXPECT_EQ(last["profileId"], m_profile);
    EXPECT_EQ(log.count("deploy run did not succeed"), 1u);
    // The log counts steps from one, so stepIndex 1 appears as step 2.
    EXPECT_EQ(log.count("Step 2 failed."), 1u);
    // The registry entry is gone once the run has ended, whatever its outcome.
    EXPECT_FALSE(m_runner->registry()->contains(created.id));

    // A finished run is not executed again, and nothing about it changes.
    const auto again = execute(created.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "CONFLICT");
    EXPECT_EQ(again.error().message, "Run is not in a pending state.");
    // Compares the whole record, steps and times included, so a refused second execution that
    // touched any field would show here.
    EXPECT_EQ(runtime::block_on(services::deploy::runs::get_run(m_db.pool(), created.id)).value(), *run);
}

TEST_F(DeployRunnerTest, ASuccessfulRunLeavesTheProjectsCommitLiveAndRecordsItOnTheProfile) {
    test_support::make_repository(m_project.path(), 1);
    // Asks git directly, so the expected revision does not come from the code under test.
    const auto head = test_support::trimmed_line(test_support::git(m_project.path(), {"rev-parse", "HEAD"}));
    const auto created = create({local_step("a_1", "true")});

    const auto run = execute(created.id);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->outcome, model::DeployRunOutcome::Success);
    EXPECT_EQ(run->live_revision_after, head);
    const auto profile = runtime::block_on(services::deploy::profiles::get_profile(m_db.pool(), m_profile));
    ASSERT_TRUE(profile);
    // The revision is kept in two places, on the run and on its profile, and both must name the
    // same commit.
    EXPECT_EQ(profile->last_remote_revision, head);
    EXPECT_EQ(update_trail().back(), "success -1 success");
}

// Run records nothing waits for: a write that fails leaves the run going as it would, with a
// warning that names the record.
TEST_F(DeployRunnerTest, AnUnwrittenRunRecordIsLoggedAndTheRunGoesOn) {
    test_support::make_repository(m_project.path(), 1);
    // Here executed says whether execute() still returns a run, and records holds a text expected
    // in exactly one warning each. In the second case the triggers let the step become 'running'
    // but refuse its result. The runner then tries to mark the step and the run as failed, both
    // writes are refused too, and execute() returns an error with two warnings.
    struct Case {
        const char* name;
        std::vector<std::string> triggers;
        bool executed;
        std::vector<std::string> records;
    } cases[] = {
        {"the live revision on the profile",
         {"CREATE TRIGGER refuse_remote BEFORE UPDATE OF last_remote_revision ON deploy_profiles "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
         true,
         {"remote revision"}},
        {"the failing step and the run's end",
         {"CREATE TRIGGER refuse_results BEFORE UPDATE OF status ON deploy_run_steps WHEN NEW.status <> 'running' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END",
          "CREATE TRIGGER refuse_end BEFORE UPDATE OF outcome ON deploy_runs WHEN NEW.outcome = 'failed' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
         false,
         {"failing step", "run end"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one database, so the counter gives the steps the ids a_1 and a_2.
        const auto created = create({local_step("a_" + std::to_string(++n), "true")});
        for (const auto& trigger : c.triggers)
            m_db.execute(trigger);
        test_support::LogCapture log("harbrek_terminal_lib=warn");
        const auto run = execute(created.id);
        EXPECT_EQ(run.has_value(), c.executed);
        // The total is checked as well as each record, so a warning about some other write fails
        // the case.
        EXPECT_EQ(log.count("deploy run record was not written"), c.records.size());
        for (const auto& record : c.records)
            EXPECT_EQ(log.count(record), 1u) << record;
        // Each case made only some of these triggers, hence IF EXISTS. One left behind would
        // refuse writes in the next case.
        for (const char* name : {"refuse_remote", "refuse_results", "refuse_end"})
            m_db.execute(std::string("DROP TRIGGER IF EXISTS ") + name);
    }
}

TEST_F(DeployRunnerTest, ACancelLetsTheRunningStepFinishAndCancelsTheNext) {
    // The sleep keeps the first step running long enough for the cancel to arrive during it.
    const auto created = create({local_step("a_1", "sleep 1; echo done"), local_step("b_1", "echo never")});
    auto pending = std::async(std::launch::async, [&] { return execute(created.id); });
    // The cancel has to wait for this update, because cancelling an id the registry does not hold
    // does nothing and the run would go on to its second step.
    ASSERT_TRUE(m_sink->wait_for_step("a_1", "running"));
    m_runner->registry()->cancel(created.id);
    const auto run = pending.get();
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->outcome, model::DeployRunOutcome::Cancelled);
    // A local command is not killed by the cancel. It ends normally with its output, and the
    // cancel takes effect before the next step.
    EXPECT_EQ(run->steps[0].status, model::DeployStepStatus::Success);
    EXPECT_EQ(run->steps[0].stdout_text, "done\n");
    EXPECT_EQ(run->steps[1].status, model::DeployStepStatus::Cancelled);
    // The cancelled step gets an end time although its command never ran.
    EXPECT_TRUE(run->steps[1].finished_at.has_value());
    EXPECT_EQ(update_trail().back(), "cancelled -1 success");
}

TEST_F(DeployRunnerTest, ARunThatCannotBeCarriedOutEndsFailedWithItsFinalUpdate) {
    struct Case {
        std::string name;
        std::string damage;
    };
    // The first damage is valid JSON that cannot be a plan, since steps is a number. The second
    // removes the row of step b while the stored plan still lists it. The placeholders in braces
    // are filled in for each run.
    const std::vector<Case> cases{
        {"plan unreadable", "UPDATE deploy_runs SET plan_json = '{\"steps\":7}' WHERE id = '{run}'"},
        {"a step row missing", "DELETE FROM deploy_run_steps WHERE id = 'b_{n}'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const auto created = create({local_step("a_" + std::to_string(n), "true"),
                                     local_step("b_" + std::to_string(n), "true")});
        std::string sql = c.damage;
        // The lengths 5 and 3 are those of "{run}" and "{n}". Each damage text holds one
        // placeholder at most once, so a single replacement is enough.
        if (auto at = sql.find("{run}"); at != std::string::npos)
            sql.replace(at, 5, created.id);
        if (auto at = sql.find("{n}"); at != std::string::npos)
            sql.replace(at, 3, std::to_string(n));
        // The damage is done between creating and executing, so the runner meets it only when it
        // carries the run out.
        m_db.execute(sql);

        const auto run = execute(created.id);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().code, "DATABASE");
        // The caller got an error, yet the stored run must have been closed. It can still be read
        // with the damaged plan, because reading a run only needs the plan text to parse.
        const auto stored = runtime::block_on(services::deploy::runs::get_run(m_db.pool(), created.id));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->outcome, model::DeployRunOutcome::Failed);
        EXPECT_TRUE(stored->finished_at.has_value());
        // The sink collects the updates of both cases, so only the last one belongs to this run
        // for certain.
        EXPECT_EQ(update_trail().back(), "failed -1 success");
        EXPECT_FALSE(m_runner->registry()->contains(created.id));
    }
    EXPECT_EQ(execute("run_unknown").error().message, "Deploy run was not found.");
}

// Deleting a profile deletes its runs. One deleted after the runner read it and before it marked
// the run running has nobody else to end it: the page still gets its final update.
TEST_F(DeployRunnerTest, ARunDeletedWithItsProfileBeforeItStartsEndsWithItsFinalUpdate) {
    test_support::make_repository(m_project.path(), 1);
    // The runner reads the project's commit between the two; git opening its configuration's
    // include, a FIFO, holds it there until the test has deleted the profile.
    test_support::TempDir held;
    const auto fifo = held.path() / "include.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // From here on a git command that reads this project's configuration blocks on the FIFO, so
    // the repository has to be complete before this line.
    test_support::git(m_project.path(), {"config", "include.path", fifo.string()});
    const auto created = create({local_step("a_1", "echo never")});

    auto pending = std::async(std::launch::async, [&] { return execute(created.id); });
    int writer = -1;
    for (auto waited = 0ms; writer < 0 && waited < 20s; waited += 10ms) {
        // Opening a FIFO for writing without blocking fails while nobody has it open for reading.
        // The first success therefore proves that git has reached the include and the runner is
        // held. Tries are 10 ms apart, for about 20 seconds at most.
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(writer, 0) << "git never read its configuration";
    ASSERT_TRUE(runtime::block_on(storage::repositories::deploy_profiles::delete_profile(m_db.pool(), m_profile)));
    // The name goes before the writer is closed. Closing gives the waiting git an end of file, and
    // a later git command then finds no include file instead of blocking on a FIFO without a
    // writer.
    std::filesystem::remove(fifo);
    ::close(writer);

    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    const auto run = pending.get();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), AppError::not_found("Deploy run"));
    // There is no "running" update, since the run's row was gone before it could be marked
    // running.
    EXPECT_EQ(update_trail(), (std::vector<std::string>{"failed -1 success"}));
    EXPECT_EQ(m_sink->all().back().second["runId"], created.id);
    EXPECT_FALSE(m_runner->registry()->contains(created.id));
    EXPECT_EQ(runtime::block_on(services::deploy::runs::get_run(m_db.pool(), created.id)).error(),
              AppError::not_found("Deploy run"));
}

TEST(DeployRunnerRegistryTest, OneClaimPerProfileAndACancelKillsTheTransferChild) {
    auto registry = std::make_shared<runner::RunnerRegistry>();
    {
        // The claim lasts as long as this object, and the inner block ends it.
        auto claim = registry->claim("deploy_1");
        ASSERT_TRUE(claim);
        const auto second = registry->claim("deploy_1");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, "CONFLICT");
        EXPECT_EQ(second.error().message, "Another deploy or rollback of this profile is still running.");
        EXPECT_TRUE(registry->claim("deploy_2")) << "other profiles are free";
    }
    EXPECT_TRUE(registry->claim("deploy_1")) << "the claim ended with its owner";

    // Both calls accept an id that was never added and do nothing.
    registry->cancel("run_unknown");
    registry->finish("run_unknown");
    const auto first = registry->add("run_1");
    // Adding the same id again makes a new entry and puts it in the first one's place. The pointer
    // held from the first call stays usable.
    const auto replaced = registry->add("run_1");
    EXPECT_NE(first, replaced);

    // A transfer as the sync step runs one: a supervised run whose stop sits in the slot.
    std::stop_source transfer;
    replaced->rsync_handle.slot->put(transfer);
    // The token belongs to the stop source in the slot, so a stop requested there reaches this
    // child. The sleep of 30 seconds outlasts the 10 second wait below, so only the cancel can end
    // it in time.
    auto running = std::async(std::launch::async, [stop = transfer.get_token()] {
        return process::run_blocking({.argv = {"sleep", "30"}, .stop = stop, .grace = 0ms});
    });
    registry->cancel("run_1");
    EXPECT_TRUE(replaced->cancelled.load());
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the cancel kills the child in the slot";
    const auto ran = running.get();
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    // With a grace of zero the child ends by SIGKILL.
    EXPECT_EQ(ran->status.signal, SIGKILL);
    EXPECT_TRUE(replaced->rsync_handle.cancel_requested());
    EXPECT_FALSE(first->cancelled.load()) << "the replaced entry is no longer reached";
}

} // namespace
