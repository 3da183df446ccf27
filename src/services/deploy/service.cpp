// The deploy service: its slots, the feature gate and the profile writes.
#include "services/deploy/service.h"

#include "services/deploy/profiles.h"
#include "storage/models/clock.h"
#include "storage/models/deploy_profile.h"
#include "storage/repositories/deploy_profiles.h"
#include "storage/repositories/hosts.h"
#include "storage/repositories/settings.h"

namespace services::deploy::profiles {

namespace {
namespace rows = storage::repositories::deploy_profiles;
} // namespace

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

std::shared_ptr<runner::DeployRunner> DeployService::runner() const {
    std::lock_guard lock(m_runner_mutex);
    return m_runner;
}

runtime::Task<Result<void>> DeployService::ensure_deploy_enabled() {
    auto settings = co_await storage::repositories::settings::get_settings(m_pool);
    CO_TRY(settings);
    if (!settings->deploy_enabled)
        co_return std::unexpected(
            AppError::forbidden("Harbrek Deploy is disabled in Settings. Enable it under General → Deploy."));
    co_return Result<void>{};
}

runtime::Task<Result<model::DeployProfile>> DeployService::create_profile(model::DeployProfileInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto created = co_await rows::create_profile(m_pool, model::settings_row(clean));
    auto id = CO_TRY(std::move(created));
    co_return co_await refreshed(std::move(id));
}

runtime::Task<Result<model::DeployProfile>> DeployService::update_profile(std::string id,
                                                                          model::DeployProfileInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto updated = co_await rows::update_profile(m_pool, id, model::settings_row(clean));
    CO_TRY(updated);
    co_return co_await refreshed(std::move(id));
}

runtime::Task<Result<void>> DeployService::delete_profile(std::string id) {
    co_return co_await rows::delete_profile(m_pool, std::move(id));
}

runtime::Task<Result<void>> DeployService::refresh_status(model::DeployProfile profile) {
    auto read = co_await read_local_state(profile.local_path);
    auto state = CO_TRY(std::move(read));
    const auto now = CO_TRY(storage::models::now_epoch_seconds());
    co_return co_await rows::record_local_snapshot(m_pool, std::move(profile.id), std::move(state.revision),
                                                   std::move(state.branch), state.dirty, now);
}

runtime::Task<Result<std::pair<model::DeployProfile, storage::models::Host>>>
DeployService::profile_and_host(std::string id) {
    auto found = co_await get_profile(m_pool, std::move(id));
    auto profile = CO_TRY(std::move(found));
    auto found_host = co_await storage::repositories::hosts::get_host(m_pool, profile.host_id);
    auto host = CO_TRY(std::move(found_host));
    co_return std::pair{std::move(profile), std::move(host)};
}

runtime::Task<Result<model::DeployPlan>> DeployService::plan_build(std::string id, bool dry_run) {
    auto loaded = co_await profile_and_host(std::move(id));
    const auto [profile, host] = CO_TRY(std::move(loaded));
    co_return plan::build_plan(profile, host, dry_run);
}

// Read back, refresh the local state (a failure there leaves the written profile as it is), and
// read back again so the answer carries what the refresh stored.
runtime::Task<Result<model::DeployProfile>> DeployService::refreshed(std::string id) {
    auto stored = co_await get_profile(m_pool, id);
    auto profile = CO_TRY(std::move(stored));
    auto refresh = co_await refresh_status(std::move(profile));
    (void)refresh;
    co_return co_await get_profile(m_pool, std::move(id));
}

} // namespace services::deploy::profiles
