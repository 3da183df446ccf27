// The deploy_profiles table: the only code that writes it. Works on stored rows; the deploy
// service turns them into its profile record (services/deploy/profiles.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/deploy_profile.h"

namespace storage {
class Pool;
}

namespace storage::repositories::deploy_profiles {

// "{prefix}_" and a random version-4 UUID; profiles use the prefix "deploy".
std::string new_id(std::string_view prefix);

// In one transaction: checks the host (VALIDATION "Host does not exist."), reads the clock,
// inserts the row with last_status_json "{}" and created_at = updated_at = now. Answers the new id.
runtime::Task<Result<std::string>> create_profile(std::shared_ptr<Pool> pool, models::DeployProfileSettingsRow settings);
// In one transaction: checks the host, then replaces the twenty settings columns and updated_at;
// NOT_FOUND "Deploy profile was not found." when no row has the id.
runtime::Task<Result<void>> update_profile(std::shared_ptr<Pool> pool, std::string id,
                                           models::DeployProfileSettingsRow settings);
// NOT_FOUND "Deploy profile was not found." when no row has the id.
runtime::Task<Result<models::DeployProfileRow>> get_profile(std::shared_ptr<Pool> pool, std::string id);
// Newest change first, then by name ignoring ASCII case.
runtime::Task<Result<std::vector<models::DeployProfileRow>>> list_profiles(std::shared_ptr<Pool> pool);
// One statement; the database drops the profile's runs and their steps with it. NOT_FOUND when
// no row has the id.
runtime::Task<Result<void>> delete_profile(std::shared_ptr<Pool> pool, std::string id);
// Stores the local git state seen at `at` and moves updated_at; an unknown id changes nothing.
runtime::Task<Result<void>> record_local_snapshot(std::shared_ptr<Pool> pool, std::string id,
                                                  std::optional<std::string> revision,
                                                  std::optional<std::string> branch, bool dirty, std::int64_t at);
// Stores the live revision (NULL when absent) probed at `at`; moves last_remote_probe_at and
// updated_at. An unknown id changes nothing.
runtime::Task<Result<void>> record_remote_revision(std::shared_ptr<Pool> pool, std::string id,
                                                   std::optional<std::string> revision, std::int64_t at);

} // namespace storage::repositories::deploy_profiles
