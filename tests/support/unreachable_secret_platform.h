// UnreachableSecretPlatform: a secret-store platform whose every call fails as when the Secret
// Service cannot be reached, for tests of what the program does without its store.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/keyring/secret_platform.h"

namespace test_support {

class UnreachableSecretPlatform final : public services::keyring::SecretPlatform {
public:
    using Entry = services::keyring::PlatformEntry;
    template <class T>
    using Outcome = services::keyring::PlatformResult<T>;

    Outcome<Entry> open(std::string_view, std::string_view) override { return unreachable(); }
    Outcome<std::string> read_bytes(const Entry&) override { return unreachable(); }
    Outcome<std::string> read_text(const Entry&) override { return unreachable(); }
    Outcome<void> write(const Entry&, std::string_view) override { return unreachable(); }
    Outcome<void> remove(const Entry&) override { return unreachable(); }

private:
    static std::unexpected<services::keyring::PlatformError> unreachable() {
        return std::unexpected(services::keyring::PlatformError{services::keyring::PlatformErrorKind::Failure,
                                                                "The name is not activatable"});
    }
};

} // namespace test_support
