// DeployRunner: carries out stored deploy runs step by step in the background, with the registry
// of the runs executing now (their cancel flags and transfer child slots) and the claims that keep
// one run per profile at a time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/deploy/git_push.h"
#include "services/deploy/plan.h"
#include "services/deploy/runs.h"
#include "services/deploy/sync.h"

namespace storage {
class Pool;
}

namespace services::ssh::service {
class SshService;
}

namespace services::deploy::runner {

// The message of a start while another run of the profile holds its claim.
inline constexpr std::string_view profile_busy_message = "Another deploy or rollback of this profile is still running.";

// One executing run: shared by the registry, the run's task and a cancel's kill task.
struct ActiveRun {
    std::atomic<bool> cancelled{false};
    sync::RsyncHandle rsync_handle{};
    git_push::GitPushHandle git_push_handle{};
};

class RunnerRegistry;

// A profile's claim: while it lives no other run of the profile can start. Move-only; the claim
// ends when the last owner lets it go.
class ProfileClaim {
public:
    ProfileClaim(ProfileClaim&& other) noexcept = default;
    ProfileClaim& operator=(ProfileClaim&& other) noexcept = default;
    ~ProfileClaim();

private:
    friend class RunnerRegistry;
    ProfileClaim(std::shared_ptr<RunnerRegistry> registry, std::string profile_id)
        : m_registry(std::move(registry)), m_profile_id(std::move(profile_id)) {}

    std::shared_ptr<RunnerRegistry> m_registry;
    std::string m_profile_id;
};

// The runs executing now, by run id, and the claimed profiles. Any thread: one blocking mutex,
// held only while an entry is looked up, added or removed.
class RunnerRegistry : public std::enable_shared_from_this<RunnerRegistry> {
public:
    // A new entry under the id (replacing one already there).
    std::shared_ptr<ActiveRun> add(const std::string& run_id);
    // Sets the run's cancel flag and starts the task that sets its rsync flag and kills its
    // transfer children; nothing when the id is not executing.
    void cancel(const std::string& run_id);
    void finish(const std::string& run_id);
    bool contains(const std::string& run_id) const;

    // CONFLICT with profile_busy_message while another claim of the profile lives.
    Result<ProfileClaim> claim(const std::string& profile_id);

private:
    friend class ProfileClaim;
    void release(const std::string& profile_id);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<ActiveRun>> m_runs;
    std::unordered_set<std::string> m_claimed_profiles;
};

// Created once by the setup hook; every run is a task on the shared runtime. Its SSH slot is
// copied by each run when it starts.
class DeployRunner {
public:
    explicit DeployRunner(std::shared_ptr<storage::Pool> pool);

    void attach_ssh(std::shared_ptr<ssh::service::SshService> ssh);
    std::shared_ptr<ssh::service::SshService> ssh() const;
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    const std::shared_ptr<RunnerRegistry>& registry() const { return m_registry; }

    // A "pending" run of the plan with one "pending" step row per plan step, read back. The
    // profile's last known local revision and dirty flag go into the row as they are stored.
    runtime::Task<Result<model::DeployRun>> create_run(std::string profile_id, model::DeployPlan plan,
                                                       model::DeployTrigger trigger, model::DeployRunKind kind,
                                                       std::optional<std::string> target_run_id);

    // Executes a "pending" run to its end and answers it as stored. A run refused before it is
    // read (unknown, or no longer "pending") is left as it is; once read, a run whose execution
    // fails is written "failed", so no run stays "pending" or "running" behind a failed task, and
    // a run deleted with its profile after it was read still gets its final "failed" update.
    // The profile's claim, when given, is let go before the run's last update goes out.
    runtime::Task<Result<model::DeployRun>> execute_run(events::Emitter app, std::string run_id,
                                                        std::optional<ProfileClaim> claim = std::nullopt);

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<RunnerRegistry> m_registry = std::make_shared<RunnerRegistry>();
    mutable std::mutex m_ssh_mutex;
    std::shared_ptr<ssh::service::SshService> m_ssh;
};

} // namespace services::deploy::runner
