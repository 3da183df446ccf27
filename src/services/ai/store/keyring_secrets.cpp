// Provider keys over the secret-store service.
#include "services/ai/store/keyring_secrets.h"

#include "json/utf8.h"
#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "storage/models/common.h"

namespace services::ai::keyring_secrets {

namespace {

// Keeps one API key per provider in the keyring service, with load, store and delete all building
// the entry's address through this one helper, so a change to its format would leave keys already
// stored out of reach. The synchronous functions do the work and block. Their async forms move the
// arguments into a closure and await it on the blocking pool.
keyring::KeyringKey provider_key_address(std::string_view provider) {
    return {"Harbrek", "ai:" + std::string(provider)};
}

} // namespace

std::optional<std::string> load_api_key(const std::shared_ptr<keyring::KeyringService>& keyring,
                                        std::string_view provider) {
    if (!keyring)
        return std::nullopt;
    auto stored = keyring->get(provider_key_address(provider));
    // A failed read and a value that is not UTF-8 look the same to the caller as a missing key,
    // since no error is passed on.
    if (!stored || !json::is_valid_utf8(*stored))
        return std::nullopt;
    return std::move(*stored);
}

runtime::Task<std::optional<std::string>> load_api_key_async(std::shared_ptr<keyring::KeyringService> keyring,
                                                             std::string provider) {
    // The closure owns the keyring pointer and the provider text, so it refers to nothing of the
    // caller's while it runs on another thread.
    auto read = [keyring = std::move(keyring), provider = std::move(provider)] { return load_api_key(keyring, provider); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

// Unlike load_api_key, this needs a keyring that is not null.
Result<void> store_api_key(const std::shared_ptr<keyring::KeyringService>& keyring, std::string_view provider,
                           std::string_view api_key) {
    // `trimmed` is a view into `api_key`, which must outlive the call to set.
    const std::string_view trimmed = storage::models::trim(api_key);
    if (trimmed.empty())
        return std::unexpected(AppError::validation("API key cannot be empty."));
    // The limit counts bytes after trimming: 16,384 pass and 16,385 are refused, whatever white
    // space surrounded them.
    if (trimmed.size() > api_key_max_bytes)
        return std::unexpected(AppError::validation("Keep the API key under 16 KiB."));
    return keyring->set(provider_key_address(provider), trimmed);
}

// The keyring must not be null here either; the result of the removal goes back to the caller
// unchanged.
Result<void> delete_api_key(const std::shared_ptr<keyring::KeyringService>& keyring, std::string_view provider) {
    return keyring->remove(provider_key_address(provider));
}

runtime::Task<Result<void>> store_api_key_async(std::shared_ptr<keyring::KeyringService> keyring, std::string provider,
                                                std::string api_key) {
    // The key text is moved into the closure, and validation happens inside store_api_key, so a
    // refused key also comes back through the awaited result.
    auto store = [keyring = std::move(keyring), provider = std::move(provider), api_key = std::move(api_key)] {
        return store_api_key(keyring, provider, api_key);
    };
    co_return co_await runtime::spawn_blocking(std::move(store));
}

runtime::Task<Result<void>> delete_api_key_async(std::shared_ptr<keyring::KeyringService> keyring,
                                                 std::string provider) {
    auto remove = [keyring = std::move(keyring), provider = std::move(provider)] {
        return delete_api_key(keyring, provider);
    };
    co_return co_await runtime::spawn_blocking(std::move(remove));
}

} // namespace services::ai::keyring_secrets
