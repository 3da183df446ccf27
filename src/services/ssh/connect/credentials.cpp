// Resolving the credentials of a saved key or a saved host.
#include "services/ssh/connect/credentials.h"

#include <string_view>
#include <utility>

#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "services/keys/key_vault.h"
#include "json/utf8.h"

namespace services::ssh::service {

namespace {

// Turns a saved key id or a saved host into the record the client authenticates with. The host's
// method picks the path: a typed password passes straight through, a key host goes on to
// resolve_key_credentials, and an agent host ends in an error. Key text is fetched from the
// keyring away from the calling coroutine, then checked before it is handed on.
constexpr std::string_view key_load_failure =
    "The selected key could not be loaded from the keychain. Open Manage keys and import the same private key "
    "file again to restore it.";

} // namespace

runtime::Task<Result<model::ResolvedCredentials>>
resolve_key_credentials(std::shared_ptr<keyring::KeyringService> store, std::optional<std::string> key_id,
                        std::optional<std::string> key_fingerprint) {
    if (!key_id)
        co_return std::unexpected(AppError::validation("Select a saved private key to connect."));
    keyring::KeyringKey address{std::string(keyring::service_name), keys::private_key_account(*key_id)};
    // The lambda owns a share of the store and a copy of the address, so the read on the other
    // thread does not depend on this coroutine's frame.
    auto read = [store, address] { return store->get(address); };
    auto secret = co_await runtime::spawn_blocking(std::move(read));
    // Whatever the store reports, the user gets this one message; the store's own error is not
    // passed on.
    if (!secret)
        co_return std::unexpected(AppError::keychain(std::string(key_load_failure)));
    if (!json::is_valid_utf8(*secret))
        co_return std::unexpected(AppError::keychain("The stored key is not UTF-8."));
    co_return model::ResolvedCredentials{
        .password = std::nullopt,
        .private_key = std::move(*secret),
        .key_fingerprint = std::move(key_fingerprint),
        .method = storage::models::AuthMethod::Key,
    };
}

runtime::Task<Result<model::ResolvedCredentials>>
resolve_credentials_for_host(std::shared_ptr<keyring::KeyringService> store, storage::models::Host host,
                             std::optional<std::string> password) {
    using storage::models::AuthMethod;
    switch (host.auth_method) {
    case AuthMethod::Password:
        co_return model::ResolvedCredentials{.password = std::move(password),
                                             .private_key = std::nullopt,
                                             .key_fingerprint = std::nullopt,
                                             .method = AuthMethod::Password};
    case AuthMethod::Key: {
        // Checked here so that the message speaks of the host; resolve_key_credentials would ask
        // the user to select a key instead.
        if (!host.key_id)
            co_return std::unexpected(AppError::validation("Host is missing a key reference."));
        // The same read as a terminal's connect request with this key and no fingerprint.
        std::optional<std::string> no_fingerprint;
        auto resolved =
            co_await resolve_key_credentials(std::move(store), std::move(host.key_id), std::move(no_fingerprint));
        co_return resolved;
    }
    case AuthMethod::Agent:
        co_return std::unexpected(AppError::validation("SSH agent authentication is not supported for SFTP yet."));
    }
    // Reached when the method matches no case above; without it the coroutine would run off its
    // end with no result.
    co_return std::unexpected(AppError::validation("SSH agent authentication is not supported for SFTP yet."));
}

} // namespace services::ssh::service
