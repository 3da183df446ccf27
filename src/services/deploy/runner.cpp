// The deploy runner: run creation, the execution of a run's steps, the automatic rollback of an
// atomic release whose health check failed, and the registry of executing runs.
#include "services/deploy/runner.h"

#include <chrono>
#include <utility>
#include <vector>

#include "log/log.h"
#include "runtime/runtime.h"
#include "services/deploy/executor.h"
#include "services/deploy/git_local.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/profiles.h"
#include "services/deploy/run_events.h"
#include "storage/pool.h"
#include "storage/repositories/deploy_profiles.h"
#include "storage/repositories/deploy_runs.h"
#include "storage/repositories/hosts.h"

namespace services::deploy::runner {

namespace {

namespace repo = storage::repositories::deploy_runs;
using model::DeployStepStatus;

constexpr std::string_view log_target = "harbrek_terminal_lib::services::deploy::runner";

// A write of the run's record that nothing waits for: its failure leaves the run as it is, and is
// logged so that a record that stayed behind can be explained.
void warn_if_unwritten(const Result<void>& written, std::string_view run_id, std::string_view record) {
    if (!written)
        logging::warn(log_target, "deploy run record was not written",
                      {{"run", std::string(run_id)}, {"record", std::string(record)}, {"error", written.error().debug()}});
}

// The commit a successful run leaves live, read from the project when the run starts: the pushed
// branch's tip for a git push, HEAD otherwise; the profile's last known local revision when git
// gives none (no repository, no such branch).
runtime::Task<std::optional<std::string>> live_revision_at_start(model::DeployProfile profile) {
    const std::string ref = profile.settings.sync_strategy == model::DeploySyncStrategy::GitPush
                                ? "refs/heads/" + profile.settings.branch
                                : "HEAD";
    auto read = [folder = profile.settings.local_path, ref] { return git_local::read_commit(folder, ref); };
    auto revision = co_await runtime::spawn_blocking(std::move(read));
    co_return revision ? revision : profile.last_local_revision;
}

// A rollback leaves live what its target deploy had left live.
runtime::Task<Result<std::optional<std::string>>> restored_revision(std::shared_ptr<storage::Pool> pool,
                                                                    std::optional<std::string> target_run_id) {
    if (!target_run_id)
        co_return std::optional<std::string>{};
    auto read = co_await repo::get_run(std::move(pool), *target_run_id);
    const auto target = CO_TRY(std::move(read));
    co_return target.run.live_revision_after;
}

// The record of an executed step as the update event carries it.
model::DeployStepRecord executed_record(const model::DeployStep& step, const std::string& run_id, std::int64_t index,
                                        const executor::StepResult& result, std::int64_t started_at,
                                        std::int64_t finished_at) {
    return {
        .id = step.id,
        .run_id = run_id,
        .step_index = index,
        .kind = step.kind,
        .target = step.target,
        .summary = step.summary,
        .command = step.command,
        .risk = step.risk,
        .status = result.status,
        .started_at = started_at,
        .finished_at = finished_at,
        .duration_ms = static_cast<std::int64_t>(result.duration_ms),
        .exit_code = result.exit_code,
        .stdout_text = result.stdout_text,
        .stderr_text = result.stderr_text,
        .truncated = result.truncated,
        .error_message = result.error_message,
    };
}

runtime::Task<Result<void>> record_result(std::shared_ptr<storage::Pool> pool, const executor::StepResult& result) {
    co_return co_await runs::record_step_result(std::move(pool), result.step_id, result.status,
                                                static_cast<std::int64_t>(result.duration_ms), result.exit_code,
                                                result.stdout_text, result.stderr_text, result.truncated,
                                                result.error_message);
}

// What one execution holds while it runs: the loaded run (the events are built from it), and what
// its end must undo when the execution fails part way.
struct Execution {
    model::DeployRun run{};
    // Set once the run was read "pending" by this execution: from then on a failure ends the run.
    bool owns_run = false;
    // The step whose row was marked "running" and has no result yet.
    std::optional<std::string> running_step{};
    // The profile's claim, let go just before the run's last update is sent: whoever starts the
    // next run on seeing that update finds the profile free.
    std::optional<ProfileClaim> claim{};
};

// Ends the run's hold on the registry and its profile, then sends its last update.
void emit_final_update(RunnerRegistry& registry, const events::Emitter& app, Execution& execution) {
    registry.finish(execution.run.id);
    execution.claim.reset();
    emit_update(app, execution.run);
}

// Runs the automatic rollback after a failed health check of an atomic release; it never
// changes the run's outcome.
runtime::Task<void> attempt_auto_rollback(std::shared_ptr<storage::Pool> pool, const events::Emitter& app,
                                          Execution& execution, const executor::ExecutorContext& context,
                                          const model::DeployProfile& profile, const storage::models::Host& host) {
    auto& run = execution.run;
    auto previous = co_await repo::previous_release_id(pool, run.profile_id, run.id);
    if (!previous || !*previous)
        co_return;
    const std::string& release = **previous;

    model::DeployStep step{
        .id = plan::new_step_id("auto_rollback"),
        .kind = model::DeployStepKind::RemoteExec,
        .target = model::DeployStepTarget::Ssh,
        .summary = "Auto-rollback: restore releases/" + release + " after failed health check",
        .command = plan::activate_command(plan::atomic_root(profile), release),
        .preview = "ssh " + profile.settings.host_id + " (revert current → releases/" + release + "; restart)",
        .risk = model::DeployStepRisk::Destructive,
    };
    if (const auto restart = model::optional_trim(profile.settings.restart_command))
        step.command += "; " + *restart;
    const auto index = static_cast<std::int64_t>(run.steps.size());
    auto inserted = co_await runs::insert_step(pool, run.id, index, step);
    if (!inserted)
        co_return;
    auto started = co_await runs::update_step_status(pool, step.id, DeployStepStatus::Running);
    warn_if_unwritten(started, run.id, "automatic rollback step status");
    auto result = co_await executor::execute_step(step, context, profile, host);
    auto recorded = co_await record_result(pool, result);
    warn_if_unwritten(recorded, run.id, "automatic rollback step result");
    const auto now = pool->clock().now_or_zero();
    run.steps.push_back(executed_record(step, run.id, index, result, now, now));
    emit_update(app, run, run.steps.back());
}

} // namespace

ProfileClaim::~ProfileClaim() {
    if (m_registry)
        m_registry->release(m_profile_id);
}

std::shared_ptr<ActiveRun> RunnerRegistry::add(const std::string& run_id) {
    auto active = std::make_shared<ActiveRun>();
    std::lock_guard lock(m_mutex);
    m_runs[run_id] = active;
    return active;
}

void RunnerRegistry::cancel(const std::string& run_id) {
    std::shared_ptr<ActiveRun> active;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_runs.find(run_id);
        if (found == m_runs.end())
            return;
        active = found->second;
        active->cancelled.store(true, std::memory_order_release);
    }
    // The kill task: the rsync cancel first, which also ends an rsync that starts after it.
    auto kill = [](std::shared_ptr<ActiveRun> run) -> runtime::Task<void> {
        run->rsync_handle.request_cancel();
        run->rsync_handle.slot->kill();
        run->git_push_handle.slot->kill();
        co_return;
    };
    runtime::spawn(kill(std::move(active)));
}

void RunnerRegistry::finish(const std::string& run_id) {
    std::lock_guard lock(m_mutex);
    m_runs.erase(run_id);
}

bool RunnerRegistry::contains(const std::string& run_id) const {
    std::lock_guard lock(m_mutex);
    return m_runs.contains(run_id);
}

Result<ProfileClaim> RunnerRegistry::claim(const std::string& profile_id) {
    std::lock_guard lock(m_mutex);
    if (!m_claimed_profiles.insert(profile_id).second)
        return std::unexpected(AppError::conflict(std::string(profile_busy_message)));
    return ProfileClaim(shared_from_this(), profile_id);
}

void RunnerRegistry::release(const std::string& profile_id) {
    std::lock_guard lock(m_mutex);
    m_claimed_profiles.erase(profile_id);
}

DeployRunner::DeployRunner(std::shared_ptr<storage::Pool> pool) : m_pool(std::move(pool)) {}

void DeployRunner::attach_ssh(std::shared_ptr<ssh::service::SshService> ssh) {
    std::lock_guard lock(m_ssh_mutex);
    m_ssh = std::move(ssh);
}

std::shared_ptr<ssh::service::SshService> DeployRunner::ssh() const {
    std::lock_guard lock(m_ssh_mutex);
    return m_ssh;
}

runtime::Task<Result<model::DeployRun>> DeployRunner::create_run(std::string profile_id, model::DeployPlan plan,
                                                                 model::DeployTrigger trigger,
                                                                 model::DeployRunKind kind,
                                                                 std::optional<std::string> target_run_id) {
    auto found = co_await profiles::get_profile(m_pool, profile_id);
    auto profile = CO_TRY(std::move(found));
    repo::NewRunRow row{
        .profile_id = std::move(profile_id),
        .local_revision_at_start = profile.last_local_revision,
        .local_dirty_at_start = profile.last_local_dirty,
        .plan_json = json::write(json::encode(plan)),
        .triggered_by = std::string(model::as_str(trigger)),
        .kind = std::string(model::as_str(kind)),
        .rollback_of_run_id = std::move(target_run_id),
        .release_id = plan.release_id,
    };
    auto inserted = co_await repo::insert_run(m_pool, std::move(row));
    auto run_id = CO_TRY(std::move(inserted));
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
        auto step = co_await runs::insert_step(m_pool, run_id, static_cast<std::int64_t>(index), plan.steps[index]);
        CO_TRY(step);
    }
    co_return co_await runs::get_run(m_pool, std::move(run_id));
}

namespace {

// The body of one execution; `execution` tells the caller what to undo when it fails.
runtime::Task<Result<model::DeployRun>> execute(std::shared_ptr<storage::Pool> pool,
                                                std::shared_ptr<RunnerRegistry> registry,
                                                std::shared_ptr<ssh::service::SshService> ssh, events::Emitter app,
                                                Execution& execution) {
    auto& run = execution.run;
    if (run.outcome != model::DeployRunOutcome::Pending)
        co_return std::unexpected(AppError::conflict("Run is not in a pending state."));
    execution.owns_run = true;

    auto found_profile = co_await profiles::get_profile(pool, run.profile_id);
    const auto profile = CO_TRY(std::move(found_profile));
    auto found_host = co_await storage::repositories::hosts::get_host(pool, profile.settings.host_id);
    const auto host = CO_TRY(std::move(found_host));
    auto parsed = json::parse(run.plan_json);
    if (!parsed)
        co_return std::unexpected(AppError::database());
    auto decoded = json::decode<model::DeployPlan>(*parsed);
    if (!decoded)
        co_return std::unexpected(AppError::database());
    const model::DeployPlan plan = std::move(*decoded);
    // Every plan step needs its stored record; a run written otherwise cannot be carried out.
    if (run.steps.size() < plan.steps.size())
        co_return std::unexpected(AppError::database());

    const auto target_profile = plan.release_id ? plan::sync_target_profile(profile, plan.release_id) : profile;
    std::optional<std::string> live_revision;
    if (run.kind == model::DeployRunKind::Rollback) {
        auto restored = co_await restored_revision(pool, run.rollback_of_run_id);
        live_revision = CO_TRY(std::move(restored));
    } else {
        live_revision = co_await live_revision_at_start(profile);
    }

    auto marked = co_await repo::mark_running(pool, run.id);
    if (!CO_TRY(std::move(marked))) {
        // Deleted with its profile since it was read: nobody else will end it, so this execution
        // does (the caller sends its final update).
        auto stored = co_await repo::get_run(pool, run.id);
        if (!stored && stored.error().code == "NOT_FOUND")
            co_return std::unexpected(std::move(stored).error());
        // Another execution of the same run got there first: it is that one's to finish.
        execution.owns_run = false;
        co_return std::unexpected(AppError::conflict("Run is not in a pending state."));
    }
    const auto active = registry->add(run.id);
    const executor::ExecutorContext context{
        .app = app,
        .host_id = profile.settings.host_id,
        .run_id = run.id,
        .rsync_handle = active->rsync_handle,
        .git_push_handle = active->git_push_handle,
        .ssh = std::move(ssh),
        .pool = pool,
    };

    run.outcome = model::DeployRunOutcome::Running;
    if (run.steps.empty())
        emit_update(app, run);
    else
        emit_update(app, run, run.steps.front());

    std::optional<std::string> error_message;
    DeployStepStatus last_status = DeployStepStatus::Pending;
    for (std::size_t position = 0; position < plan.steps.size(); ++position) {
        const auto& step = plan.steps[position];
        const auto index = static_cast<std::int64_t>(position);
        if (active->cancelled.load(std::memory_order_acquire)) {
            error_message = "Cancelled by user.";
            last_status = DeployStepStatus::Cancelled;
            auto cancelled = co_await runs::update_step_status(pool, step.id, DeployStepStatus::Cancelled);
            CO_TRY(cancelled);
            run.steps[position].status = DeployStepStatus::Cancelled;
            break;
        }
        auto started = co_await runs::update_step_status(pool, step.id, DeployStepStatus::Running);
        CO_TRY(started);
        execution.running_step = step.id;
        run.steps[position].status = DeployStepStatus::Running;
        emit_update(app, run, run.steps[position]);

        auto result = co_await executor::execute_step(step, context, target_profile, host);
        auto recorded = co_await record_result(pool, result);
        CO_TRY(recorded);
        execution.running_step.reset();

        const auto now = pool->clock().now_or_zero();
        const auto started_at = run.steps[position].started_at.value_or(now);
        run.steps[position] = executed_record(step, run.id, index, result, started_at, now);
        emit_update(app, run, run.steps[position]);

        last_status = result.status;
        if (last_status == DeployStepStatus::Success)
            continue;
        error_message = result.error_message ? *result.error_message : "Step " + std::to_string(index + 1) + " failed.";
        if (step.kind == model::DeployStepKind::Verify && plan.release_id)
            co_await attempt_auto_rollback(pool, app, execution, context, profile, host);
        break;
    }

    auto outcome = model::DeployRunOutcome::Failed;
    if (last_status == DeployStepStatus::Success) {
        bool all_done = true;
        for (const auto& record : run.steps)
            all_done = all_done && (record.status == DeployStepStatus::Success ||
                                    record.status == DeployStepStatus::Skipped);
        outcome = all_done ? model::DeployRunOutcome::Success : model::DeployRunOutcome::Failed;
    } else if (last_status == DeployStepStatus::Cancelled) {
        outcome = model::DeployRunOutcome::Cancelled;
    }
    const std::optional<std::string> live =
        outcome == model::DeployRunOutcome::Success ? live_revision : std::nullopt;

    const auto finished_at = CO_TRY(pool->clock().now());
    auto finished =
        co_await repo::finish_run(pool, run.id, std::string(model::as_str(outcome)), finished_at, live);
    CO_TRY(finished);
    execution.owns_run = false;
    if (live) {
        auto recorded = co_await storage::repositories::deploy_profiles::record_remote_revision(
            pool, profile.id, live, pool->clock().now_or_zero());
        warn_if_unwritten(recorded, run.id, "remote revision");
    }

    run.outcome = outcome;
    run.finished_at = pool->clock().now_or_zero();
    run.live_revision_after = live;
    emit_final_update(*registry, app, execution);
    if (error_message && outcome != model::DeployRunOutcome::Success)
        logging::warn(log_target, "deploy run did not succeed", {{"run", run.id}, {"error", json::write(json::Value(*error_message))}});
    co_return co_await runs::get_run(pool, run.id);
}

} // namespace

runtime::Task<Result<model::DeployRun>> DeployRunner::execute_run(events::Emitter app, std::string run_id,
                                                                  std::optional<ProfileClaim> claim) {
    auto loaded = co_await runs::get_run(m_pool, run_id);
    Execution execution{.run = CO_TRY(std::move(loaded)), .claim = std::move(claim)};
    auto executed = co_await execute(m_pool, m_registry, ssh(), app, execution);
    if (executed || !execution.owns_run)
        co_return executed;

    // The run was ours and its execution failed: it ends "failed" rather than staying "pending"
    // or "running" with nothing left to finish it.
    auto& run = execution.run;
    if (execution.running_step) {
        auto failed_step = co_await runs::update_step_status(m_pool, *execution.running_step, DeployStepStatus::Failed);
        warn_if_unwritten(failed_step, run.id, "failing step");
    }
    const auto finished_at = m_pool->clock().now_or_zero();
    auto finished = co_await repo::finish_run(m_pool, run.id, "failed", finished_at, std::nullopt);
    warn_if_unwritten(finished, run.id, "run end");
    run.outcome = model::DeployRunOutcome::Failed;
    run.finished_at = finished_at;
    run.live_revision_after.reset();
    emit_final_update(*m_registry, app, execution);
    co_return executed;
}

} // namespace services::deploy::runner
