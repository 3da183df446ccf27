// The bridge's rewrites of server records, with the environment values they add or remove in the
// secret store.
#include "services/mcp/bridge.h"

#include <algorithm>
#include <utility>

#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "services/mcp/secrets.h"
#include "services/mcp/store.h"
#include "storage/models/common.h"

namespace services::mcp::bridge {

namespace {

// Used where a secret store is required. Updating or deleting a server does not need one.
AppError keyring_missing() {
    return AppError::setup("Keyring is not initialised.");
}

// Deletes the values of the names (trimmed, blanks skipped); the first failure stops.
runtime::Task<Result<void>> delete_env_secrets(std::shared_ptr<keyring::KeyringService> secret_store,
                                               std::string server_id, std::vector<std::string> names) {
    // Having no secret store counts as success, so records can still be changed or deleted without
    // one.
    if (!secret_store || names.empty())
        co_return Result<void>{};
    // The job owns its data because it runs on the blocking pool; the shared pointer keeps the
    // secret store alive until it ends.
    auto job = [secret_store = std::move(secret_store), server_id = std::move(server_id),
                names = std::move(names)]() -> Result<void> {
        for (const std::string& name : names) {
            if (storage::models::trim(name).empty())
                continue;
            // Values deleted before a failure stay deleted. The callers then stop before touching
            // the record, so the names are still listed and a retry goes over them again.
            TRY(secrets::delete_env_secret(*secret_store, server_id, name));
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

// The record's names (trimmed) that the new list no longer holds.
std::vector<std::string> dropped_env_names(const std::vector<std::string>& before,
                                           const std::vector<std::string>& after) {
    // Both sides are trimmed before comparing: before {" A ", "B", "B"} and after {"A"} give
    // {"B"}.
    std::vector<std::string> kept;
    for (const std::string& name : after)
        kept.emplace_back(storage::models::trim(name));
    std::vector<std::string> dropped;
    for (const std::string& name : before) {
        std::string trimmed(storage::models::trim(name));
        // Skips blanks, names that stay and names already collected, so a duplicate on the record
        // is deleted once.
        if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end() ||
            std::ranges::find(dropped, trimmed) != dropped.end())
            continue;
        dropped.push_back(std::move(trimmed));
    }
    return dropped;
}

} // namespace

runtime::Task<Result<model::McpServer>> McpBridge::update_server(std::string id, model::McpServerInput input) {
    // Validated before the lock and before any deletion, so refused input costs no stored value.
    CO_TRY(store::validate_input(input));
    // The guard lives until the coroutine ends, which is after the awaited store write in the last
    // statement.
    auto guard = co_await m_record_lock.lock();
    auto found = co_await store::get_server(m_pool, id);
    const auto current = CO_TRY(std::move(found));
    // Values go before the record is rewritten. In the other order, a failed deletion would leave
    // a value whose name is no longer listed. The id is copied because the rewrite needs it again.
    auto deleted =
        co_await delete_env_secrets(m_secret_store, id, dropped_env_names(current.env_keys, input.env_keys));
    CO_TRY(std::move(deleted));
    co_return co_await store::update_server(m_pool, std::move(id), std::move(input));
}

runtime::Task<Result<void>> McpBridge::delete_server(std::string id) {
    auto guard = co_await m_record_lock.lock();
    auto found = co_await store::get_server(m_pool, id);
    const auto current = CO_TRY(std::move(found));
    // The names come from the record read under the lock, so a name added by a set_env_key that
    // finished earlier is included.
    auto deleted = co_await delete_env_secrets(m_secret_store, id, current.env_keys);
    CO_TRY(std::move(deleted));
    co_return co_await store::delete_server(m_pool, std::move(id));
}

runtime::Task<Result<model::McpServer>> McpBridge::set_env_key(std::string server_id, std::string key,
                                                               std::string value) {
    if (!m_secret_store)
        co_return std::unexpected(keyring_missing());
    CO_TRY(secrets::check_env_secret(key, value));
    auto guard = co_await m_record_lock.lock();
    auto found = co_await store::get_server(m_pool, server_id);
    // Only the record's existence matters here: an unknown id stops before a value is stored for
    // it.
    CO_TRY(std::move(found));
    // The value is moved because this is its last use; the id and key are copied for the append
    // below.
    auto job = [secret_store = m_secret_store, server_id, key, value = std::move(value)] {
        return secrets::store_env_secret(*secret_store, server_id, key, value);
    };
    auto stored = co_await runtime::spawn_blocking(std::move(job));
    CO_TRY(std::move(stored));
    // The name is listed only after its value was stored, so a failed store leaves the record
    // unchanged.
    co_return co_await store::append_env_key(m_pool, std::move(server_id), std::move(key));
}

// Takes no record lock, since it neither reads nor writes the record.
runtime::Task<Result<void>> McpBridge::clear_env_key(std::string server_id, std::string key) {
    if (!m_secret_store)
        co_return std::unexpected(keyring_missing());
    auto job = [secret_store = m_secret_store, server_id = std::move(server_id), key = std::move(key)] {
        return secrets::delete_env_secret(*secret_store, server_id, key);
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

} // namespace services::mcp::bridge
