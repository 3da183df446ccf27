// DeployService: the one long-lived object through which the deploy commands reach the database,
// the SSH service and the deploy runner, behind the deploy feature gate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/deploy/git_local.h"
#include "services/deploy/git_remote.h"
#include "services/deploy/model.h"
#include "services/deploy/plan.h"
#include "services/deploy/recipes.h"
#include "services/deploy/rollback.h"
#include "services/deploy/runner.h"
#include "services/deploy/runs.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace services::ssh::service {
class SshService;
}

namespace services::deploy::profiles {

// Created once by the setup hook and shared by every deploy command (runtime tasks), and by
// whatever else reaches deploy (the assistant's deploy context). Every public operation but the
// slots passes the feature gate first (ensure_deploy_enabled) and answers its refusal as it is.
// Its only mutable state is the two slots, each behind its own blocking mutex held just long
// enough to copy or replace the reference; the two are never held together. Everything else reads
// the database afresh, so a change of the deploy switch applies from the next call on.
class DeployService {
public:
    explicit DeployService(std::shared_ptr<storage::Pool> pool) : m_pool(std::move(pool)) {}

    // Replace what the slot held; the last one attached is used.
    void attach_ssh(std::shared_ptr<ssh::service::SshService> ssh);
    void attach_runner(std::shared_ptr<runner::DeployRunner> runner);
    // Copies of the slots (null while empty).
    std::shared_ptr<ssh::service::SshService> ssh() const;
    std::shared_ptr<runner::DeployRunner> runner() const;

    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }

    // The gate. Reads the settings row "default" (creating it with the defaults when missing);
    // FORBIDDEN "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy." when
    // deploy is off.
    runtime::Task<Result<void>> ensure_deploy_enabled();

    // Every profile, by change then name.
    runtime::Task<Result<std::vector<model::DeployProfile>>> list_profiles();
    // NOT_FOUND "Deploy profile was not found." when there is no such profile.
    runtime::Task<Result<model::DeployProfile>> get_profile(std::string id);
    // Cleans the input, stores it in one transaction, then stores the folder's git state (its
    // failure is dropped) and answers the profile as read back.
    runtime::Task<Result<model::DeployProfile>> create_profile(model::DeployProfileInput input);
    // The same for an existing profile; "Host does not exist." comes before NOT_FOUND.
    runtime::Task<Result<model::DeployProfile>> update_profile(std::string id, model::DeployProfileInput input);
    // NOT_FOUND "Deploy profile was not found." when there is no such profile.
    runtime::Task<Result<void>> delete_profile(std::string id);

    // The step plan of the stored profile and its host; stores nothing.
    runtime::Task<Result<model::DeployPlan>> plan_build(std::string id, bool dry_run);

    // A deployment of the profile: claims the profile (CONFLICT "Another deploy or rollback of
    // this profile is still running." while a run of it is under way), builds its plan, checks it
    // against the plan the user reviewed when one is given (its JSON text; CONFLICT "The deploy
    // plan changed after it was reviewed. Review the new plan and start again."), stores the
    // "pending" run and starts its execution, which holds the claim until it ends. Answers the run
    // as stored before the execution began. Nothing is written when it fails before the run row.
    runtime::Task<Result<model::DeployRun>> run_start(events::Emitter app, std::string profile_id,
                                                      model::DeployTrigger trigger,
                                                      std::optional<std::string> reviewed_plan);
    // The rollback the profile would run now, leaving out `before_run_id` when the target is
    // chosen, and the revision the target left live; stores nothing.
    runtime::Task<Result<rollback::RollbackPreview>> rollback_preview(std::string profile_id,
                                                                      std::optional<std::string> before_run_id);
    // A rollback of the profile, claimed and checked against the reviewed plan as a deployment is;
    // VALIDATION "No previous successful run to roll back to." without a target. Answers the
    // "rollback" run as stored before its execution began.
    runtime::Task<Result<model::DeployRun>> rollback_start(events::Emitter app, std::string profile_id,
                                                           std::optional<std::string> before_run_id,
                                                           std::optional<std::string> reviewed_plan);
    // Cancels the run and kills its transfer child at once; nothing when it is not executing.
    runtime::Task<Result<void>> run_cancel(std::string run_id);
    // NOT_FOUND "Deploy run was not found.".
    runtime::Task<Result<model::DeployRun>> run_get(std::string run_id);
    // Newest first; the limit is clamped to 1..200.
    runtime::Task<Result<std::vector<model::DeployRun>>> run_list(std::optional<std::string> profile_id,
                                                                  std::int64_t limit);

    // The local git state of the profile's folder and the revision live on its server, both stored
    // on the profile (the live one only when the probe found one). Failures: NOT_FOUND, VALIDATION
    // "Local path does not exist." (then nothing is probed), the clock's SETUP, DATABASE; an
    // unavailable live revision is no failure.
    runtime::Task<Result<model::DeployStatus>> status(std::string id);
    // The masked display diff of the profile's folder, limited to the paths when there are any.
    runtime::Task<Result<std::string>> diff(std::string id, std::vector<std::string> paths);
    // Commits every change in the profile's folder with the trimmed message, then answers the
    // status read after it (the commit's own snapshot is dropped).
    runtime::Task<Result<model::DeployStatus>> commit(std::string id, std::string message);

    // The redacted deploy context of the profile, as the assistant is given it.
    runtime::Task<Result<std::string>> context_summary(std::string profile_id);
    // The built-in recipes.
    runtime::Task<Result<std::vector<model::DeployRecipe>>> recipes();
    // The Markdown audit of one run of the profile when `run_id` is given, else of its history
    // (the newest `limit` runs; none: audit_export::default_history_limit).
    runtime::Task<Result<std::string>> audit_export(std::string profile_id, std::optional<std::string> run_id,
                                                    std::optional<std::int64_t> limit);

private:
    // The operations behind the gate, for the gated ones that build on each other.
    runtime::Task<Result<void>> refresh_status(model::DeployProfile profile);
    runtime::Task<Result<std::pair<model::DeployProfile, storage::models::Host>>> profile_and_host(std::string id);
    runtime::Task<Result<model::DeployPlan>> built_plan(std::string id, bool dry_run);
    runtime::Task<Result<model::DeployStatus>> current_status(std::string id);
    runtime::Task<Result<model::DeployProfile>> refreshed(std::string id);
    // Starts the run's execution as a task of its own and returns at once; the claim, when given,
    // is held until the execution ends. An execution error is logged.
    Result<void> run_execute(events::Emitter app, std::string run_id, std::optional<runner::ProfileClaim> claim);
    // A copy of the runner slot; SETUP "Deploy runner is not attached." while it is empty.
    Result<std::shared_ptr<runner::DeployRunner>> attached_runner() const;

    std::shared_ptr<storage::Pool> m_pool;
    mutable std::mutex m_ssh_mutex;
    std::shared_ptr<ssh::service::SshService> m_ssh;
    mutable std::mutex m_runner_mutex;
    std::shared_ptr<runner::DeployRunner> m_runner;
};

} // namespace services::deploy::profiles
