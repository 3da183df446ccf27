// The groups table: named, coloured sections of the host list and their manual order. Every
// operation runs its statements on a pooled connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/group.h"

namespace storage {
class Pool;
}

namespace storage::repositories::groups {

// Every group by sort_order, then name ignoring ASCII case.
runtime::Task<Result<std::vector<models::Group>>> list_groups(std::shared_ptr<Pool> pool);
// NOT_FOUND "Group was not found." when no group has this id.
runtime::Task<Result<models::Group>> get_group(std::shared_ptr<Pool> pool, std::string id);
// Stored last in the order; a name another group has in any ASCII case is CONFLICT.
runtime::Task<Result<models::Group>> create_group(std::shared_ptr<Pool> pool, models::GroupInput input);
// Renames and recolours (an absent colour clears it); the order and creation time stay.
runtime::Task<Result<models::Group>> update_group(std::shared_ptr<Pool> pool, std::string id, models::GroupInput input);
// The database then clears the group of its hosts.
runtime::Task<Result<void>> delete_group(std::shared_ptr<Pool> pool, std::string id);
// Writes positions 0, 1, 2… in list order with one shared updated_at, all or nothing.
runtime::Task<Result<void>> reorder_groups(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids);

} // namespace storage::repositories::groups
