// The settings table: the row "default", created on first read and updated in place.
#pragma once

#include <memory>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/settings.h"

namespace storage {
class Pool;
}

namespace storage::repositories::settings {

// The settings of the row "default", inserting the default row first when it is missing.
runtime::Task<Result<models::Settings>> get_settings(std::shared_ptr<Pool> pool);

// Inserts the default row unless a row "default" exists already (then that row stays as it is),
// and answers the row as stored. Two first readers racing both succeed.
runtime::Task<Result<models::Settings>> insert_defaults(std::shared_ptr<Pool> pool);

// Validates the input, writes every column of the row "default" (creating it first when missing)
// and answers the row as stored.
runtime::Task<Result<models::Settings>> update_settings(std::shared_ptr<Pool> pool, models::SettingsInput input);

} // namespace storage::repositories::settings
