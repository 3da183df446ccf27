// persist_parsed_key and the private-key write: the secret always goes in before the row that
// points to it.
#include "services/keys/key_vault.h"

#include "log/log.h"
#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "storage/repositories/keys.h"

namespace services::keys {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::keys";

} // namespace

std::string private_key_account(std::string_view key_id) {
    return "key:" + std::string(key_id);
}

Result<void> write_private_key(keyring::KeyringService& store, std::string_view account, std::string_view private_key) {
    auto stored = store.set(keyring::KeyringKey{std::string(keyring::service_name), std::string(account)}, private_key);
    if (!stored) {
        logging::warn(log_target, "private key keychain write failed", {{"error", stored.error().message}});
        return std::unexpected(
            AppError::keychain("Could not store the private key in the OS keychain: " + stored.error().message));
    }
    return {};
}

runtime::Task<Result<storage::models::KeyInfo>> persist_parsed_key(std::shared_ptr<storage::Pool> pool,
                                                                   std::shared_ptr<keyring::KeyringService> store,
                                                                   std::string name, ParsedKey key) {
    auto existing = co_await storage::repositories::keys::find_key_by_fingerprint(pool, key.fingerprint);
    if (!existing)
        co_return std::unexpected(std::move(existing).error());

    if (*existing) {
        // The same key material was saved before: its secret is written again (restoring a lost
        // one) and its row keeps everything but, perhaps, its name.
        storage::models::KeyInfo saved = std::move(**existing);
        auto rewrite = [&] { return write_private_key(*store, saved.keychain_account, key.private_key); };
        auto rewritten = co_await runtime::spawn_blocking(std::move(rewrite));
        if (!rewritten)
            co_return std::unexpected(std::move(rewritten).error());
        if (saved.name == name)
            co_return saved;
        co_return co_await storage::repositories::keys::rename_key(pool, saved.id, std::move(name));
    }

    const std::string id = storage::models::new_uuid();
    const std::string account = private_key_account(id);
    const std::int64_t now = pool->clock().now_or_zero();
    auto write = [&] { return write_private_key(*store, account, key.private_key); };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written)
        co_return std::unexpected(std::move(written).error());

    storage::models::KeyRow row{id,
                                std::move(name),
                                key.fingerprint,
                                std::string(storage::models::key_algorithm_text(key.algorithm)),
                                key.public_key,
                                account,
                                now};
    auto inserted = co_await storage::repositories::keys::insert_key(pool, std::move(row));
    if (!inserted) {
        auto forget = [&] { (void)store->remove(keyring::KeyringKey{std::string(keyring::service_name), account}); };
        co_await runtime::spawn_blocking(std::move(forget));
    }
    co_return inserted;
}

} // namespace services::keys
