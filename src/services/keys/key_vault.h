// Saving keys: the private half into the secret store, the public half into the keys table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"
#include "services/keys/private_key.h"
#include "storage/models/key_info.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::keys {

// The secret-store account of a saved key: "key:" and its id.
std::string private_key_account(std::string_view key_id);


// Stores the private key text under the account of service "Harbrek". Blocks on the store (call it
// on the blocking pool). KEYCHAIN "Could not store the private key in the OS keychain: …" on failure.
Result<void> write_private_key(keyring::KeyringService& store, std::string_view account, std::string_view private_key);

// Saves a parsed key under a name already trimmed and non-empty. Key material saved before keeps
// its row (renamed when the name differs) and gets its secret written again; new material gets a
// new id, its secret first and then its row (the secret is deleted again when the row cannot be
// written). Secret-store calls run on the blocking pool.
runtime::Task<Result<storage::models::KeyInfo>> persist_parsed_key(std::shared_ptr<storage::Pool> pool,
                                                                   std::shared_ptr<keyring::KeyringService> store,
                                                                   std::string name, ParsedKey key);

} // namespace services::keys
