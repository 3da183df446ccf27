// The one way this program opens an SSH connection: transport and key exchange, the server key's
// identity, and password or public-key authentication. Terminal sessions, file-manager SFTP
// connections and a session's uploads all connect through here; each caller words its own
// failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <libssh/libssh.h>

#include "error/result.h"
#include "services/keys/public_key.h"
#include "services/ssh/connect/libssh_handles.h"

namespace services::ssh::connect {

struct Target {
    std::string address;
    std::uint16_t port = 22;
    std::string username;
};

struct TransportOptions {
    // Bounds name resolution, the TCP connect, the version and the first key exchange.
    std::chrono::milliseconds connect_limit{8'000};
    // For connections whose every request waits for its answer (SFTP): no Nagle delay.
    bool no_delay = false;
};

struct TransportFailure {
    bool timed_out = false;
    // libssh's text for the failure.
    std::string text;
};

// libssh's limit for each blocking wait of the session (the connect's, and later ones that honour it).
void set_wait_limit(ssh_session session, std::chrono::milliseconds limit);

// A new blocking libssh session connected to the target; the user's own OpenSSH files play no
// part (trust is this program's known hosts). Blocks the calling thread. An address or user name
// holding a NUL byte fails before anything is sent.
std::expected<detail::SshSessionPtr, TransportFailure> open_transport(const Target& target,
                                                                      const TransportOptions& options);

// The connected server's key: family, SSH key type and fingerprint, or why it cannot be read.
std::expected<keys::ServerKeyIdentity, std::string> server_key_identity(ssh_session session);

// Sends the disconnect message (reason 11, "disconnected by application") with the description and
// closes the connection; libssh frees the session's channels with it.
void disconnect_with(ssh_session session, const char* description);

enum class AuthOutcome {
    Accepted,
    // The server said no.
    Refused,
    // The exchange itself failed; the text says how.
    Failed,
};

struct AuthAttempt {
    AuthOutcome outcome = AuthOutcome::Refused;
    std::string error_text;
};

// A password holding a NUL byte is refused without being offered.
AuthAttempt authenticate_with_password(ssh_session session, const std::string& username, const std::string& password);

// The key text is decoded first: its VALIDATION error when it cannot be.
Result<AuthAttempt> authenticate_with_key(ssh_session session, const std::string& username,
                                          std::string_view private_key_text);

} // namespace services::ssh::connect
