// Provider API keys in the secret store: one entry per provider, service "Harbrek", account "ai:"
// followed by the provider id exactly as given. Nothing caches a key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::keyring_secrets {

// The stored key, as stored (not trimmed); none on any failure of the store or when the value is
// not UTF-8. Blocking: call it on the blocking pool (load_api_key_async) from a runtime task.
std::optional<std::string> load_api_key(const std::shared_ptr<keyring::KeyringService>& keyring,
                                        std::string_view provider);

// load_api_key on the blocking pool. A store missing altogether gives none.
runtime::Task<std::optional<std::string>> load_api_key_async(std::shared_ptr<keyring::KeyringService> keyring,
                                                             std::string provider);

// The longest key stored. Real keys are a few hundred bytes; the secret store splits a value into
// items of 2,400 bytes and a huge one takes it minutes.
inline constexpr std::size_t api_key_max_bytes = 16 * 1024;

// Stores the key trimmed of white space at both ends, replacing any earlier one; VALIDATION "API key
// cannot be empty." when nothing remains, "Keep the API key under 16 KiB." when longer than
// api_key_max_bytes (both touching nothing), else the store's own result.
Result<void> store_api_key(const std::shared_ptr<keyring::KeyringService>& keyring, std::string_view provider,
                           std::string_view api_key);

// Removes the key; a key that is not stored counts as removed.
Result<void> delete_api_key(const std::shared_ptr<keyring::KeyringService>& keyring, std::string_view provider);

// store_api_key and delete_api_key on the blocking pool, for the key commands.
runtime::Task<Result<void>> store_api_key_async(std::shared_ptr<keyring::KeyringService> keyring, std::string provider,
                                                std::string api_key);
runtime::Task<Result<void>> delete_api_key_async(std::shared_ptr<keyring::KeyringService> keyring,
                                                 std::string provider);

} // namespace services::ai::keyring_secrets
