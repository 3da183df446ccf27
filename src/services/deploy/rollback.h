// Rolling a profile back by hand: the one-step plan that restores what an earlier successful
// deployment left live (its commit pushed back to the bare repository, or `current` pointed at its
// release again), the revision that deployment left live, and the git push a rollback runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/git_push.h"
#include "services/deploy/model.h"
#include "services/deploy/plan.h"

namespace storage {
class Pool;
}

namespace services::deploy::rollback {

// The marker in a rollback push's step command; the sync step recognises the rollback by it.
inline constexpr std::string_view lease_marker = "--force-with-lease";

// What the preview answers: the plan a rollback would run (none without an earlier successful
// deployment) and the revision that deployment left live.
struct RollbackPreview {
    std::optional<model::DeployPlan> plan{};
    std::optional<std::string> previous_live_revision{};
};

// The rollback plan of the profile, its target the newest successful deploy leaving out
// `before_run_id`; none when there is no such run. VALIDATION for a profile that deploys in place,
// a target without the live revision or release a rollback needs, and what the push checks refuse.
runtime::Task<Result<std::optional<model::DeployPlan>>>
build_rollback_plan(std::shared_ptr<storage::Pool> pool, model::DeployProfile profile,
                    std::optional<std::string> before_run_id);

// The plan that points `current` at the target run's release again and restarts. VALIDATION when
// the target recorded no release.
Result<model::DeployPlan> build_atomic_rollback_plan(const model::DeployProfile& profile,
                                                     const std::string& target_run_id,
                                                     const std::optional<std::string>& release_id);

// The plan that pushes the target run's live revision back to the profile's branch.
Result<model::DeployPlan> build_git_push_rollback_plan(const model::DeployProfile& profile,
                                                       const std::string& target_run_id,
                                                       const std::optional<std::string>& live_revision);

// `git -C <local> push --no-verify --force-with-lease <url> <revision>:refs/heads/<branch>`; the
// display leaves "--no-verify" out. VALIDATION "git push profiles need a bareRepoUrl.", the
// branch's refusal (git_branch::check), "Rollback target revision must be a full or short commit
// SHA." (fewer than 7 characters) or "Rollback target revision must be hex.".
Result<git_push::GitPushArgv> build_git_push_argv_for_sha(const model::DeployProfile& profile,
                                                          std::string_view revision);

// The push a rollback runs: the same arguments, with a lease that names what the server's branch
// must still hold ("--force-with-lease=refs/heads/<branch>:<expected>"; an empty `expected`
// means the branch must not exist). Without a value git has no tracking ref for a URL and refuses
// every such push.
Result<git_push::GitPushArgv> build_leased_push_argv(const model::DeployProfile& profile, std::string_view revision,
                                                     std::string_view expected);

// The live revision the target deploy recorded; none without a target or when it recorded none.
runtime::Task<Result<std::optional<std::string>>>
previous_live_revision(std::shared_ptr<storage::Pool> pool, model::DeployProfile profile,
                       std::optional<std::string> before_run_id);

// The first 7 characters (all of it when shorter).
std::string short_sha(std::string_view revision);

} // namespace services::deploy::rollback
