// Opening an SSH connection with libssh's blocking calls.
#include "services/ssh/connect/connect.h"

#include "runtime/system_text.h"
#include "services/keys/private_key.h"
#include "services/ssh/connect/libssh_error.h"
#include "services/ssh/connect/server_key.h"

namespace services::ssh::connect {

void set_wait_limit(ssh_session session, std::chrono::milliseconds limit) {
    const long seconds = static_cast<long>(limit.count() / 1000);
    const long microseconds = static_cast<long>(limit.count() % 1000) * 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
}

std::expected<detail::SshSessionPtr, TransportFailure> open_transport(const Target& target,
                                                                      const TransportOptions& options) {
    // libssh reads both as C strings: cut short at a NUL byte they would name another host or user.
    if (!runtime::fits_c_string(target.address))
        return std::unexpected(TransportFailure{false, "the host name contains a NUL character"});
    if (!runtime::fits_c_string(target.username))
        return std::unexpected(TransportFailure{false, "the user name contains a NUL character"});
    detail::SshSessionPtr session(ssh_new());
    if (!session)
        return std::unexpected(TransportFailure{false, "could not create an SSH session"});
    const unsigned int port = target.port;
    const bool process_config = false;
    const int no_delay = options.no_delay ? 1 : 0;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, target.address.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, target.username.c_str());
    set_wait_limit(session.get(), options.connect_limit);
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &no_delay);

    const auto started = std::chrono::steady_clock::now();
    if (ssh_connect(session.get()) == SSH_OK)
        return session;
    std::string text = libssh_error_text(session.get());
    const bool timed_out = text.starts_with("Timeout") || std::chrono::steady_clock::now() - started >= options.connect_limit;
    return std::unexpected(TransportFailure{timed_out, std::move(text)});
}

std::expected<keys::ServerKeyIdentity, std::string> server_key_identity(ssh_session session) {
    auto blob = server_key_blob(session);
    if (!blob)
        return std::unexpected(std::move(blob).error());
    auto identity = keys::fingerprint_from_ssh_public_key(*blob);
    if (!identity)
        return std::unexpected(std::move(identity).error().message);
    return std::move(*identity);
}

void disconnect_with(ssh_session session, const char* description) {
    // libssh sends "Bye Bye" unless told otherwise, and always an empty language tag.
    ssh_session_set_disconnect_message(session, description);
    // libssh writes a message at once only when a poll has seen the socket writable since its last
    // write; otherwise it queues it, and the disconnect closes the socket with the message still
    // queued. Right after the key exchange no poll has (the server's last messages arrived with the
    // one that made this side write), so one poll that does not wait comes first.
    if (ssh_event event = ssh_event_new()) {
        if (ssh_event_add_session(event, session) == SSH_OK) {
            (void)ssh_event_dopoll(event, 0);
            (void)ssh_event_remove_session(event, session);
        }
        ssh_event_free(event);
    }
    ssh_disconnect(session);
}

namespace {

AuthAttempt attempt_of(ssh_session session, int result) {
    if (result == SSH_AUTH_SUCCESS)
        return {AuthOutcome::Accepted, {}};
    if (result == SSH_AUTH_ERROR)
        return {AuthOutcome::Failed, libssh_error_text(session)};
    return {AuthOutcome::Refused, {}};
}

} // namespace

AuthAttempt authenticate_with_password(ssh_session session, const std::string& username, const std::string& password) {
    // Cut short at a NUL byte it would be another password: never offered.
    if (!runtime::fits_c_string(password))
        return {AuthOutcome::Refused, {}};
    return attempt_of(session, ssh_userauth_password(session, username.c_str(), password.c_str()));
}

Result<AuthAttempt> authenticate_with_key(ssh_session session, const std::string& username,
                                          std::string_view private_key_text) {
    auto key = TRY(keys::ssh_private_key(private_key_text));
    return attempt_of(session, ssh_userauth_publickey(session, username.c_str(), key.get()));
}

} // namespace services::ssh::connect
