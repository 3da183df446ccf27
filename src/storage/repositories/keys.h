// The keys table: saved SSH keys (their public half and identity; the private halves live in the
// secret store), and the hosts that refer to them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/key_info.h"

namespace storage {
class Pool;
}

namespace storage::repositories::keys {

// Every key, newest first, each with keychainAvailable true.
runtime::Task<Result<std::vector<models::KeyInfo>>> list_keys(std::shared_ptr<Pool> pool);
// NOT_FOUND "Key was not found." when no key has the id.
runtime::Task<Result<models::KeyInfo>> get_key(std::shared_ptr<Pool> pool, std::string id);
// The key saved with that key material, if any.
runtime::Task<Result<std::optional<models::KeyInfo>>> find_key_by_fingerprint(std::shared_ptr<Pool> pool,
                                                                              std::string fingerprint);
// Renames and reads the key back; NOT_FOUND "Key was not found." when no row changed.
runtime::Task<Result<models::KeyInfo>> rename_key(std::shared_ptr<Pool> pool, std::string id, std::string name);
// Inserts the row and reads it back.
runtime::Task<Result<models::KeyInfo>> insert_key(std::shared_ptr<Pool> pool, models::KeyRow row);
// NOT_FOUND "Key was not found." when no row was deleted; CONFLICT when a host with key
// authentication still refers to it.
runtime::Task<Result<void>> delete_key(std::shared_ptr<Pool> pool, std::string id);
// The same, with `forget` (on the pool's blocking thread) between the row's deletion and its
// commit: the row stays when either fails, and forget is not called when the row cannot be deleted.
runtime::Task<Result<void>> delete_key(std::shared_ptr<Pool> pool, std::string id,
                                       std::function<Result<void>()> forget);
// The labels of every host that refers to the key, whatever its authentication method, in
// case-insensitive order.
runtime::Task<Result<std::vector<std::string>>> host_labels_using_key(std::shared_ptr<Pool> pool, std::string id);

} // namespace storage::repositories::keys
