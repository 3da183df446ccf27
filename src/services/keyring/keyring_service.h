// The secret-store interface every secret of the program passes through, and the address of one
// secret.
#pragma once

#include <string>
#include <string_view>

#include "error/result.h"

namespace services::keyring {

// The service name every entry of the program is stored under.
inline constexpr std::string_view service_name = "Harbrek";

// The address of one secret: a service name and an account within it ("key:<id>", "ai:<provider>",
// "mcp:<server>:env:<name>").
struct KeyringKey {
    std::string service;
    std::string account;
};

// A store of opaque, non-empty byte strings (held in std::string), one per account. Shared by
// every service as one std::shared_ptr; callable from any thread. Every call blocks on the
// platform store, so tasks run them on the blocking pool.
class KeyringService {
public:
    virtual ~KeyringService() = default;

    // Stores the value under the key, replacing any earlier value.
    virtual Result<void> set(const KeyringKey& key, std::string_view value) = 0;
    // The stored value; NOT_FOUND "Keychain entry was not found." when nothing is stored.
    virtual Result<std::string> get(const KeyringKey& key) = 0;
    // Removes the value and all its chunks; removing an account that holds nothing succeeds.
    virtual Result<void> remove(const KeyringKey& key) = 0;
    // True exactly when get of the same key would succeed; never fails.
    virtual bool exists(const KeyringKey& key) = 0;
};

} // namespace services::keyring
