// The deploy service: its slots, the feature gate in front of every operation, and the profile
// writes.
#include "services/deploy/service.h"

#include <algorithm>

#include "json/json.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "services/deploy/audit_export.h"
#include "services/deploy/context.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/profiles.h"
#include "storage/models/deploy_profile.h"
#include "storage/pool.h"
#include "storage/repositories/deploy_profiles.h"
#include "storage/repositories/hosts.h"
#include "storage/repositories/settings.h"

namespace services::deploy::profiles {

// The feature gate, first in every public operation: its refusal is the answer.
#define CO_PASS_GATE()                                                                              \
    do {                                                                                           \
        auto deploy_gate = co_await ensure_deploy_enabled();                                       \
        CO_TRY(std::move(deploy_gate));                                                            \
    } while (false)

namespace {
namespace rows = storage::repositories::deploy_profiles;
namespace audit = services::deploy::audit_export;

constexpr std::string_view log_target = "harbrek_terminal_lib::services::deploy::profiles";
// Shared by run_start and rollback_start, so a deployment and a rollback refused for a changed
// plan answer with the same text.
constexpr std::string_view plan_changed_message =
    "The deploy plan changed after it was reviewed. Review the new plan and start again.";

// Every text inside the value with `from` replaced by `to`.
void replace_in_texts(json::Value& value, const std::string& from, const std::string& to) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        // The search resumes after the inserted text, so a replacement that contains `from` is not
        // replaced again and the loop ends: with `from` "a" and `to` "aa", "ba" becomes "baa" and
        // stays so.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        // The edit was made on a copy of the text, so it has to be written back into the value.
        value = text;
        return;
    }
    // Arrays and objects are walked alike. For an object the loop visits the member values, so a
    // key that contains `from` stays as it is.
    if (value.is_structured())
        for (auto& item : value)
            replace_in_texts(item, from, to);
}

// Ids are blanked, not removed, so a step with an id and a step without one still compare as
// different. A plan without a steps array is left untouched.
void clear_step_ids(json::Value& plan) {
    if (!plan.is_object() || !plan.contains("steps") || !plan["steps"].is_array())
        return;
    for (auto& step : plan["steps"])
        if (step.is_object() && step.contains("id"))
            step["id"] = "";
}

// The plan a new start builds is the one the user reviewed when they are equal once step ids are
// left out and the new release id is read as the reviewed one wherever it appears (each build
// makes new ids, and an atomic plan a new release).
bool matches_reviewed(const model::DeployPlan& rebuilt, std::string_view reviewed_json) {
    // Reviewed text that does not parse, or parses to something other than an object, counts as a
    // mismatch, so the callers answer with the conflict and not with a parse error.
    auto reviewed = json::parse(reviewed_json);
    // The rebuilt plan goes through text and back, so both sides are values made by the same
    // parser and differ only in content.
    auto current = json::parse(json::write(json::encode(rebuilt)));
    if (!reviewed || !current || !reviewed->is_object())
        return false;
    // Only the rebuilt side is rewritten. With the new id rel_200_bbbbbbbb and the reviewed id
    // rel_100_aaaaaaaa, a text naming releases/rel_200_bbbbbbbb becomes releases/rel_100_aaaaaaaa
    // and compares equal. When either side has no release id, nothing is replaced.
    if (rebuilt.release_id && reviewed->contains("releaseId") && (*reviewed)["releaseId"].is_string())
        replace_in_texts(*current, *rebuilt.release_id, (*reviewed)["releaseId"].get<std::string>());
    clear_step_ids(*current);
    clear_step_ids(*reviewed);
    return *current == *reviewed;
}

// The task of one run's execution; the claim is held until the run's last update.
runtime::Task<void> execute_in_background(std::shared_ptr<runner::DeployRunner> runner, events::Emitter app,
                                          std::string run_id, std::optional<runner::ProfileClaim> claim) {
    // run_id is copied, not moved, because the warning below still needs it. The starting
    // operation does not wait for this task, so an error is logged here instead of being returned
    // to it.
    auto executed = co_await runner->execute_run(std::move(app), run_id, std::move(claim));
    if (!executed)
        logging::warn(log_target, "deploy run execution failed", {{"run", run_id}, {"error", executed.error().debug()}});
}

} // namespace

// Swaps the reference under the lock. An operation that already took a copy through ssh() keeps
// the earlier service alive until it is done with it.
void DeployService::attach_ssh(std::shared_ptr<ssh::service::SshService> ssh) {
    std::lock_guard lock(m_ssh_mutex);
    m_ssh = std::move(ssh);
}

void DeployService::attach_runner(std::shared_ptr<runner::DeployRunner> runner) {
    std::lock_guard lock(m_runner_mutex);
    m_runner = std::move(runner);
}

std::shared_ptr<ssh::service::SshService> DeployService::ssh() const {
    std::lock_guard lock(m_ssh_mutex);
    return m_ssh;
}

// The copy is made under the lock and then returned, so a caller can suspend in a co_await with
// the runner in hand while the mutex is free.
std::shared_ptr<runner::DeployRunner> DeployService::runner() const {
    std::lock_guard lock(m_runner_mutex);
    return m_runner;
}

// A failed settings read is returned as its own error, so the gate stays shut when the switch
// cannot be read.
runtime::Task<Result<void>> DeployService::ensure_deploy_enabled() {
    auto settings = co_await storage::repositories::settings::get_settings(m_pool);
    CO_TRY(settings);
    if (!settings->deploy_enabled)
        co_return std::unexpected(
            AppError::forbidden("Harbrek Deploy is disabled in Settings. Enable it under General → Deploy."));
    co_return Result<void>{};
}

runtime::Task<Result<std::vector<model::DeployProfile>>> DeployService::list_profiles() {
    CO_PASS_GATE();
    // The qualified name picks the namespace function; unqualified, the call would find this
    // member again.
    co_return co_await profiles::list_profiles(m_pool);
}

runtime::Task<Result<model::DeployProfile>> DeployService::get_profile(std::string id) {
    CO_PASS_GATE();
    co_return co_await profiles::get_profile(m_pool, std::move(id));
}

runtime::Task<Result<model::DeployProfile>> DeployService::create_profile(model::DeployProfileInput input) {
    CO_PASS_GATE();
    // The input is normalized before the profile tables are touched, so a rejected input leaves no
    // row behind. An error after the write, while reading the profile back, is returned although
    // the row is already stored.
    const auto clean = CO_TRY(input.normalize());
    auto created = co_await rows::create_profile(m_pool, model::settings_row(clean));
    auto id = CO_TRY(std::move(created));
    co_return co_await refreshed(std::move(id));
}

runtime::Task<Result<model::DeployProfile>> DeployService::update_profile(std::string id,
                                                                          model::DeployProfileInput input) {
    CO_PASS_GATE();
    const auto clean = CO_TRY(input.normalize());
    // id is copied here because refreshed needs it after the write.
    auto updated = co_await rows::update_profile(m_pool, id, model::settings_row(clean));
    CO_TRY(updated);
    co_return co_await refreshed(std::move(id));
}

runtime::Task<Result<void>> DeployService::delete_profile(std::string id) {
    CO_PASS_GATE();
    co_return co_await rows::delete_profile(m_pool, std::move(id));
}

runtime::Task<Result<model::DeployPlan>> DeployService::plan_build(std::string id, bool dry_run) {
    CO_PASS_GATE();
    co_return co_await built_plan(std::move(id), dry_run);
}

runtime::Task<Result<model::DeployRun>> DeployService::run_start(events::Emitter app, std::string profile_id,
                                                                 model::DeployTrigger trigger,
                                                                 std::optional<std::string> reviewed_plan) {
    CO_PASS_GATE();
    const auto attached = CO_TRY(attached_runner());
    // The claim is taken before the plan is built, so two starts of one profile cannot both get as
    // far as creating a run. It stays in this frame until it is handed to the execution, and each
    // early return before that drops it.
    auto claim = CO_TRY(attached->registry()->claim(profile_id));
    // The plan is built afresh from the stored profile and host. The reviewed text serves only for
    // comparison and is never what gets executed.
    auto built = co_await built_plan(profile_id, false);
    auto plan = CO_TRY(std::move(built));
    // Without a reviewed plan this check is skipped. With one, a change to the profile or host
    // that alters the plan ends the start here, before a run row exists.
    if (reviewed_plan && !matches_reviewed(plan, *reviewed_plan))
        co_return std::unexpected(AppError::conflict(std::string(plan_changed_message)));
    auto created = co_await attached->create_run(std::move(profile_id), std::move(plan), trigger,
                                                 model::DeployRunKind::Deploy, std::nullopt);
    auto run = CO_TRY(std::move(created));
    // The run is not read again after this, so the answer shows it as create_run returned it. Its
    // id is copied because the run itself is still to be returned.
    CO_TRY(run_execute(std::move(app), run.id, std::move(claim)));
    co_return run;
}

runtime::Task<Result<rollback::RollbackPreview>>
DeployService::rollback_preview(std::string profile_id, std::optional<std::string> before_run_id) {
    CO_PASS_GATE();
    auto loaded = co_await profile_and_host(std::move(profile_id));
    const auto [profile, host] = CO_TRY(std::move(loaded));
    // before_run_id is copied into this lookup and moved into the next, so the plan and the
    // revision are worked out from the same cut-off.
    auto built = co_await rollback::build_rollback_plan(m_pool, profile, before_run_id);
    auto plan = CO_TRY(std::move(built));
    auto read = co_await rollback::previous_live_revision(m_pool, profile, std::move(before_run_id));
    auto revision = CO_TRY(std::move(read));
    // An empty plan is passed on in the preview, whereas rollback_start refuses it.
    co_return rollback::RollbackPreview{.plan = std::move(plan), .previous_live_revision = std::move(revision)};
}

runtime::Task<Result<model::DeployRun>> DeployService::rollback_start(events::Emitter app, std::string profile_id,
                                                                      std::optional<std::string> before_run_id,
                                                                      std::optional<std::string> reviewed_plan) {
    CO_PASS_GATE();
    const auto attached = CO_TRY(attached_runner());
    auto claim = CO_TRY(attached->registry()->claim(profile_id));
    // The host is loaded along with the profile, so a host that cannot be read ends the rollback
    // before a plan is built.
    auto loaded = co_await profile_and_host(profile_id);
    const auto [profile, host] = CO_TRY(std::move(loaded));
    auto built = co_await rollback::build_rollback_plan(m_pool, profile, std::move(before_run_id));
    auto plan = CO_TRY(std::move(built));
    if (!plan)
        co_return std::unexpected(AppError::validation("No previous successful run to roll back to."));
    if (reviewed_plan && !matches_reviewed(*plan, *reviewed_plan))
        co_return std::unexpected(AppError::conflict(std::string(plan_changed_message)));
    // Copied out before the call below moves the plan. Function arguments have no fixed order of
    // evaluation, so reading the id inside that call could read from a plan already moved away.
    auto target = plan->rollback_of_run_id;
    auto created = co_await attached->create_run(std::move(profile_id), std::move(*plan), model::DeployTrigger::User,
                                                 model::DeployRunKind::Rollback, std::move(target));
    auto run = CO_TRY(std::move(created));
    CO_TRY(run_execute(std::move(app), run.id, std::move(claim)));
    co_return run;
}

runtime::Task<Result<void>> DeployService::run_cancel(std::string run_id) {
    CO_PASS_GATE();
    const auto attached = CO_TRY(attached_runner());
    // Success means that the request reached the registry; the run's final state has to be read
    // separately.
    attached->registry()->cancel(run_id);
    co_return Result<void>{};
}

runtime::Task<Result<model::DeployRun>> DeployService::run_get(std::string run_id) {
    CO_PASS_GATE();
    const auto attached = CO_TRY(attached_runner());
    // Runs are read through the runner's pool, so this operation and run_list give the setup error
    // while no runner is attached.
    co_return co_await runs::get_run(attached->pool(), std::move(run_id));
}

runtime::Task<Result<std::vector<model::DeployRun>>> DeployService::run_list(std::optional<std::string> profile_id,
                                                                             std::int64_t limit) {
    CO_PASS_GATE();
    const auto attached = CO_TRY(attached_runner());
    co_return co_await runs::list_runs(attached->pool(), std::move(profile_id), limit);
}

runtime::Task<Result<model::DeployStatus>> DeployService::status(std::string id) {
    CO_PASS_GATE();
    co_return co_await current_status(std::move(id));
}

runtime::Task<Result<std::string>> DeployService::diff(std::string id, std::vector<std::string> paths) {
    CO_PASS_GATE();
    auto found = co_await profiles::get_profile(m_pool, std::move(id));
    const auto profile = CO_TRY(std::move(found));
    // The closure owns its folder and paths, so the blocking work holds no reference into this
    // coroutine. Going through spawn_blocking keeps the wait for git from holding up other tasks.
    auto read = [folder = profile.settings.local_path, paths = std::move(paths)] {
        return git_local::read_local_diff(folder, paths);
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

runtime::Task<Result<model::DeployStatus>> DeployService::commit(std::string id, std::string message) {
    CO_PASS_GATE();
    auto found = co_await profiles::get_profile(m_pool, id);
    const auto profile = CO_TRY(std::move(found));
    auto committing = [folder = profile.settings.local_path, message = std::move(message)] {
        return git_local::commit_all(folder, message);
    };
    // A failed commit returns here, before a status is read or recorded. After a successful one,
    // current_status reads the folder again and stores what it finds.
    auto committed = co_await runtime::spawn_blocking(std::move(committing));
    CO_TRY(std::move(committed));
    co_return co_await current_status(std::move(id));
}

runtime::Task<Result<std::string>> DeployService::context_summary(std::string profile_id) {
    CO_PASS_GATE();
    auto loaded = co_await profiles::get_profile(m_pool, std::move(profile_id));
    auto profile = CO_TRY(std::move(loaded));
    co_return co_await context::build_summary(m_pool, std::move(profile));
}

runtime::Task<Result<std::vector<model::DeployRecipe>>> DeployService::recipes() {
    CO_PASS_GATE();
    co_return model::builtin_recipes();
}

runtime::Task<Result<std::string>> DeployService::audit_export(std::string profile_id,
                                                               std::optional<std::string> run_id,
                                                               std::optional<std::int64_t> limit) {
    CO_PASS_GATE();
    if (run_id)
        co_return co_await audit::export_single_run(m_pool, std::move(*run_id));
    // A missing limit becomes the default here; a given one is passed on unchanged.
    co_return co_await audit::export_profile_history(m_pool, std::move(profile_id),
                                                     limit.value_or(audit::default_history_limit));
}

// Stores the local side only: revision, branch and dirty flag, with the current time. When the
// folder's state or the clock cannot be read, nothing is recorded and the earlier snapshot stays.
runtime::Task<Result<void>> DeployService::refresh_status(model::DeployProfile profile) {
    auto read = co_await read_local_state(profile.settings.local_path);
    auto state = CO_TRY(std::move(read));
    const auto now = CO_TRY(m_pool->clock().now());
    co_return co_await rows::record_local_snapshot(m_pool, std::move(profile.id), std::move(state.revision),
                                                   std::move(state.branch), state.dirty, now);
}

// The profile comes first because its host_id selects the host, so an unknown profile is reported
// before a host is looked up.
runtime::Task<Result<std::pair<model::DeployProfile, storage::models::Host>>>
DeployService::profile_and_host(std::string id) {
    auto found = co_await profiles::get_profile(m_pool, std::move(id));
    auto profile = CO_TRY(std::move(found));
    auto found_host = co_await storage::repositories::hosts::get_host(m_pool, profile.settings.host_id);
    auto host = CO_TRY(std::move(found_host));
    co_return std::pair{std::move(profile), std::move(host)};
}

// Both plan_build and run_start come through here, so a plan shown for review and the one rebuilt
// at the start are made in the same way.
runtime::Task<Result<model::DeployPlan>> DeployService::built_plan(std::string id, bool dry_run) {
    auto loaded = co_await profile_and_host(std::move(id));
    const auto [profile, host] = CO_TRY(std::move(loaded));
    co_return plan::build_plan(profile, host, dry_run);
}

// The local half runs first and is stored before the probe, so its snapshot is kept even when the
// server yields no revision. A failure to read the folder or the clock, or to store the snapshot,
// ends the call before the server is contacted.
runtime::Task<Result<model::DeployStatus>> DeployService::current_status(std::string id) {
    auto found = co_await profiles::get_profile(m_pool, std::move(id));
    auto profile = CO_TRY(std::move(found));
    auto read = [folder = profile.settings.local_path] { return git_local::read_local_snapshot(folder); };
    auto snapshot = co_await runtime::spawn_blocking(std::move(read));
    auto local = CO_TRY(std::move(snapshot));
    const auto now = CO_TRY(m_pool->clock().now());
    auto recorded = co_await rows::record_local_snapshot(m_pool, profile.id, local.revision, local.branch, local.dirty, now);
    CO_TRY(recorded);

    // ssh() hands over whatever the slot holds, null included. The probe's outcome does not end
    // the call: without a revision it still goes into the answer.
    auto remote = co_await git_remote::probe_remote_revision(ssh(), profile);
    // A probe without a revision leaves the stored one in place. A negative probe time is stored
    // as 0, so -5 becomes 0 while 1700000000 is kept.
    if (remote.revision) {
        auto stored = co_await rows::record_remote_revision(m_pool, profile.id, remote.revision,
                                                            std::max<std::int64_t>(0, remote.probed_at));
        CO_TRY(stored);
    }
    // Only equality is decided: the same revision on both sides gives 0. Differing or unknown
    // revisions leave it empty, because no commits are counted here.
    std::optional<std::int64_t> ahead_by;
    if (local.revision && remote.revision && *local.revision == *remote.revision)
        ahead_by = 0;
    co_return model::DeployStatus{.profile_id = std::move(profile.id),
                                  .local = std::move(local),
                                  .remote = std::move(remote),
                                  .ahead_by = ahead_by};
}

// Read back, refresh the local state (a failure there leaves the written profile as it is), and
// read back again so the answer carries what the refresh stored.
runtime::Task<Result<model::DeployProfile>> DeployService::refreshed(std::string id) {
    auto stored = co_await profiles::get_profile(m_pool, id);
    auto profile = CO_TRY(std::move(stored));
    auto refresh = co_await refresh_status(std::move(profile));
    (void)refresh;
    co_return co_await profiles::get_profile(m_pool, std::move(id));
}

// Callers get either a runner that is not null or the error, so none of them has to test the
// pointer.
Result<std::shared_ptr<runner::DeployRunner>> DeployService::attached_runner() const {
    auto attached = runner();
    if (!attached)
        return std::unexpected(AppError::setup("Deploy runner is not attached."));
    return attached;
}

// An empty slot is an error before a task is spawned. The arguments move by value into the
// coroutine's own frame, so the execution can outlive the call that started it.
Result<void> DeployService::run_execute(events::Emitter app, std::string run_id,
                                        std::optional<runner::ProfileClaim> claim) {
    auto attached = TRY(attached_runner());
    runtime::spawn(execute_in_background(std::move(attached), std::move(app), std::move(run_id), std::move(claim)));
    return {};
}

} // namespace services::deploy::profiles

#undef CO_PASS_GATE
