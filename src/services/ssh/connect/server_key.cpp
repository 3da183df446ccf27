// server_key_blob: libssh's view of the server key, exported and decoded.
#include "services/ssh/connect/server_key.h"

#include "services/ssh/connect/libssh_error.h"

namespace services::ssh {

// Fetches the key, exports it as base64 text and decodes that back into wire bytes. Only a failed
// fetch carries libssh's own text; later failures give the fixed sentence.
std::expected<keys::Bytes, std::string> server_key_blob(ssh_session session) {
    const std::string unreadable = "the server key could not be read";
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) {
        return std::unexpected(libssh_error_text(session, unreadable));
    }
    char* encoded = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &encoded);
    // Freed before the export result is looked at, so the error return below does not leak the
    // key.
    ssh_key_free(key);
    if (exported != SSH_OK)
        return std::unexpected(unreadable);
    auto blob = keys::base64_decode(encoded);
    ssh_string_free_char(encoded);
    if (!blob)
        return std::unexpected(unreadable);
    return std::move(*blob);
}

} // namespace services::ssh
