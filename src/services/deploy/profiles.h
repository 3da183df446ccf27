// The deploy profiles as the deploy code reads and writes them: the table's rows turned into
// profile records. Every deploy caller goes through these, never through the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/model.h"

namespace storage {
class Pool;
}

namespace services::deploy::profiles {

// NOT_FOUND "Deploy profile was not found."; a stored row that does not convert is DATABASE.
runtime::Task<Result<model::DeployProfile>> get_profile(std::shared_ptr<storage::Pool> pool, std::string id);
// Newest change first, then by name ignoring ASCII case. One row that does not convert fails all.
runtime::Task<Result<std::vector<model::DeployProfile>>> list_profiles(std::shared_ptr<storage::Pool> pool);

// What git says of a local folder at one moment: enough for the profile's local revision columns.
struct LocalState {
    std::optional<std::string> revision;
    std::optional<std::string> branch;
    bool dirty = false;
};

// The folder's branch, dirty flag and HEAD revision from its local git snapshot, read on the
// blocking pool. VALIDATION "Local path does not exist." when the folder cannot be read; a folder
// that is no repository (or where git cannot run) is the empty state, not an error.
runtime::Task<Result<LocalState>> read_local_state(std::string folder);

} // namespace services::deploy::profiles
