// DeployService: the one long-lived object through which the deploy commands reach the database,
// the SSH service and the deploy runner, with the feature gate every deploy command passes first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/model.h"
#include "services/deploy/plan.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace services::ssh::service {
class SshService;
}

namespace services::deploy::runner {
class DeployRunner;
}

namespace services::deploy::profiles {

// Created once by the setup hook and shared by every deploy command (runtime tasks). Its only
// mutable state is the two slots, each behind its own blocking mutex held just long enough to copy
// or replace the reference; the two are never held together. Everything else reads the database
// afresh, so a change of the deploy switch applies from the next command on.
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

    // Reads the settings row "default" (creating it with the defaults when missing); FORBIDDEN
    // "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy." when deploy is off.
    runtime::Task<Result<void>> ensure_deploy_enabled();

    // Cleans the input, stores it in one transaction, then stores the folder's git state (its
    // failure is dropped) and answers the profile as read back.
    runtime::Task<Result<model::DeployProfile>> create_profile(model::DeployProfileInput input);
    // The same for an existing profile; "Host does not exist." comes before NOT_FOUND.
    runtime::Task<Result<model::DeployProfile>> update_profile(std::string id, model::DeployProfileInput input);
    // NOT_FOUND "Deploy profile was not found." when there is no such profile.
    runtime::Task<Result<void>> delete_profile(std::string id);
    // Stores the local git state of the profile's folder, stamped with the catalogue clock.
    runtime::Task<Result<void>> refresh_status(model::DeployProfile profile);

    // The profile and its host; NOT_FOUND "Deploy profile was not found." or "Host was not found.".
    runtime::Task<Result<std::pair<model::DeployProfile, storage::models::Host>>> profile_and_host(std::string id);

    // The step plan of the stored profile and its host; stores nothing.
    runtime::Task<Result<model::DeployPlan>> plan_build(std::string id, bool dry_run);

private:
    runtime::Task<Result<model::DeployProfile>> refreshed(std::string id);

    std::shared_ptr<storage::Pool> m_pool;
    mutable std::mutex m_ssh_mutex;
    std::shared_ptr<ssh::service::SshService> m_ssh;
    mutable std::mutex m_runner_mutex;
    std::shared_ptr<runner::DeployRunner> m_runner;
};

} // namespace services::deploy::profiles
