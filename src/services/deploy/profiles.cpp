// Profile reads over the deploy_profiles rows, and the local git state stored with a profile.
#include "services/deploy/profiles.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/deploy/git_local.h"
#include "storage/models/common.h"
#include "storage/models/deploy_profile.h"
#include "storage/repositories/deploy_profiles.h"

namespace services::deploy::profiles {

namespace rows = storage::repositories::deploy_profiles;

// Pool and id are taken by value, so the coroutine frame owns them while the task is suspended; a
// failed read ends the task at CO_TRY, before any conversion.
runtime::Task<Result<model::DeployProfile>> get_profile(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto row = co_await rows::get_profile(std::move(pool), std::move(id));
    const auto stored = CO_TRY(std::move(row));
    co_return model::profile_from_row(stored);
}

runtime::Task<Result<std::vector<model::DeployProfile>>> list_profiles(std::shared_ptr<storage::Pool> pool) {
    auto listed = co_await rows::list_profiles(std::move(pool));
    const auto stored = CO_TRY(std::move(listed));
    std::vector<model::DeployProfile> profiles;
    profiles.reserve(stored.size());
    // Rows are converted in the order the repository gave them, so the list keeps its sorting; no
    // rows gives an empty list, not an error.
    for (const auto& row : stored)
        profiles.push_back(CO_TRY(model::profile_from_row(row)));
    co_return profiles;
}

runtime::Task<Result<LocalState>> read_local_state(std::string folder) {
    // The closure owns the folder text, because the read runs on another thread.
    auto read = [folder = std::move(folder)] { return git_local::read_local_snapshot(folder); };
    auto snapshot = co_await runtime::spawn_blocking(std::move(read));
    // Not const, unlike the rows above, so that revision and branch can be moved out below.
    auto state = CO_TRY(std::move(snapshot));
    co_return LocalState{.revision = std::move(state.revision), .branch = std::move(state.branch), .dirty = state.dirty};
}

} // namespace services::deploy::profiles
