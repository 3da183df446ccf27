// The hosts table: saved servers, their manual order and their references to groups, keys and
// ProxyJump hosts. Every operation runs its statements on a pooled connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace storage::repositories::hosts {

// Every host by sort_order, then label ignoring ASCII case. One row that does not convert fails
// the whole list.
runtime::Task<Result<std::vector<models::Host>>> list_hosts(std::shared_ptr<Pool> pool);
// The same list as its JSON array text, byte for byte the written form of list_hosts' hosts.
runtime::Task<Result<std::string>> list_hosts_json(std::shared_ptr<Pool> pool);
// The host with exactly this id; NOT_FOUND "Host was not found." when there is none.
runtime::Task<Result<models::Host>> get_host(std::shared_ptr<Pool> pool, std::string id);
// Cleans the input, checks the group, key and ProxyJump host it names, stores it last in the
// order and reads it back.
runtime::Task<Result<models::Host>> create_host(std::shared_ptr<Pool> pool, models::HostInput input);
// Replaces every editable column (absent optionals clear the stored value); the order, creation
// and last-use times stay.
runtime::Task<Result<models::Host>> update_host(std::shared_ptr<Pool> pool, std::string id, models::HostInput input);
// The database then clears the host as ProxyJump host of others and drops what belongs to it.
runtime::Task<Result<void>> delete_host(std::shared_ptr<Pool> pool, std::string id);
// Writes positions 0, 1, 2… in list order, all or nothing; updated_at is left alone.
runtime::Task<Result<void>> reorder_hosts(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids);
// Stamps last_used_at and updated_at with the same time (0 when the clock fails).
runtime::Task<Result<models::Host>> touch_last_used(std::shared_ptr<Pool> pool, std::string id);

} // namespace storage::repositories::hosts
