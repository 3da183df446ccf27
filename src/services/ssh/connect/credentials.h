// The credentials a connection authenticates with, and how they are found for a saved host: the
// password as typed, or the saved key read from the secret store. Terminal sessions, file-manager
// SFTP connections and deploy work all resolve them here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/common.h"
#include "storage/models/host.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ssh::model {

// What the client authenticates with. Never logged.
struct ResolvedCredentials {
    std::optional<std::string> password;
    // OpenSSH private key text, read from the secret store.
    std::optional<std::string> private_key;
    std::optional<std::string> key_fingerprint;
    storage::models::AuthMethod method = storage::models::AuthMethod::Password;
};

} // namespace services::ssh::model

namespace services::ssh::service {

// The saved key's credentials, read from the secret store on the blocking pool: VALIDATION
// "Select a saved private key to connect." without a key id; KEYCHAIN when the key cannot be
// read or is not UTF-8.
runtime::Task<Result<model::ResolvedCredentials>>
resolve_key_credentials(std::shared_ptr<keyring::KeyringService> store, std::optional<std::string> key_id,
                        std::optional<std::string> key_fingerprint);

// The credentials of a saved host for work outside a terminal (file operations, deploy): a
// password host carries the typed password unchanged (absent stays absent); a key host reads its
// saved key from the secret store (VALIDATION "Host is missing a key reference." without one, and
// the KEYCHAIN errors of resolve_key_credentials); an agent host is VALIDATION "SSH agent
// authentication is not supported for SFTP yet.".
runtime::Task<Result<model::ResolvedCredentials>>
resolve_credentials_for_host(std::shared_ptr<keyring::KeyringService> store, storage::models::Host host,
                             std::optional<std::string> password);

} // namespace services::ssh::service
