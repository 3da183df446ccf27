// SshClientImpl: the handshake, the server-key decision, authentication and the shell channel on
// the session's own thread, which then becomes the session loop.
#include "services/ssh/client.h"

#include <algorithm>
#include <chrono>
#include <span>

#include <libssh/libssh.h>

#include "log/log.h"
#include "services/ssh/client_log.h"
#include "runtime/clock.h"
#include "runtime/limit_from_environment.h"
#include "runtime/runtime.h"
#include "services/ssh/connect/connect.h"
#include "services/ssh/connect/libssh_error.h"
#include "services/ssh/connect/libssh_handles.h"
#include "services/ssh/session_loop.h"
#include "storage/models/common.h"
#include "storage/repositories/known_hosts.h"

namespace services::ssh::client {

namespace {

// The TCP connection, identification and first key exchange; the user's server-key decision comes
// after it and is not counted.
constexpr std::chrono::seconds default_connect_limit{8};

using model::DisconnectReason;
using model::SessionStatus;
using Reply = runtime::Oneshot<Result<model::SessionHandle>>;

// The descriptions of the disconnect message a failed connect sends (reason 11, "disconnected by
// application").
constexpr const char* auth_failed_goodbye = "auth failed";
// Sent when the server refuses the session channel. A refused PTY or shell request sends no
// goodbye.
constexpr const char* channel_failed_goodbye = "channel failed";

// What a failed connect reports: the "ssh:error" text, the returned error, the reason of the
// "failed" status, and the description of the disconnect message the server is sent (none: the
// connection is dropped without one).
struct Failure {
    // For the sink, and may carry the library's own text; `error` goes to the caller of connect
    // with a fixed sentence.
    std::string event_message;
    AppError error;
    // Only auth_failed sets another reason.
    DisconnectReason reason = DisconnectReason::Network;
    const char* goodbye = nullptr;
};

// The connect's steps, run on the session thread.
class Connector {
public:
    Connector(ConnectParams params, std::chrono::seconds connect_limit, model::SessionHandle handle, Reply reply)
        : m_params(std::move(params)), m_connect_limit(connect_limit), m_handle(std::move(handle)),
          m_reply(std::move(reply)) {}

    // Each step that fails has already answered m_reply, so run only returns. The order matters:
    // the server key is accepted before authenticate sends a password or uses a key, and the shell
    // is opened only for an accepted user.
    void run() {
        announce(SessionStatus::Connecting);
        if (!open_transport() || !trust_server_key())
            return;
        announce(SessionStatus::Authenticating);
        if (!authenticate())
            return;
        announce(SessionStatus::OpeningPty);
        if (!open_shell())
            return;
        announce(SessionStatus::Connected);
        // Sent after the "connected" status, so the caller that wakes up here gets a handle
        // already in that state. From now on the connect is answered, and later errors belong to
        // the session alone.
        m_reply.send(m_handle);
        // The session's uploads connect again as the same user and accept only the key trusted now.
        SecondConnection second{
            .target = {address(), m_params.request.port, m_params.request.username},
            .credentials = std::move(m_params.credentials),
            .trusted_key = std::move(m_trusted_key),
        };
        // The loop takes over the session and the channel, which leaves m_session and m_channel
        // empty. The sink is copied, while the context is moved because nothing here reads it
        // again.
        SessionLoop loop(m_handle, std::move(m_session), std::move(m_channel), m_params.sink,
                         std::move(m_params.context), std::move(second));
        // Keeps this thread until the session ends.
        loop.run();
    }

private:
    const std::string& id() const { return m_handle.id(); }
    // A reference into m_params, so the request must stay in place: run moves only the credentials
    // and the context out.
    const std::string& address() const { return m_params.request.address; }

    // The handle changes before the sink is told, so a listener that looks at the handle on this
    // event finds the same status. No reason is given, as none of these statuses is an end.
    void announce(SessionStatus status) {
        m_handle.set_status(status);
        m_params.sink->on_status(id(), status, std::nullopt);
    }

    // Reports one failure everywhere: error event, handle, "failed" status, goodbye, and the
    // waiting connect last. The result is false in every case, so that a step can end with `return
    // fail(...)`.
    bool fail(Failure failure) {
        m_params.sink->on_error(id(), failure.event_message);
        // Copied here, because the reply below still needs the error and takes it by move.
        m_handle.record_error(failure.error);
        m_params.sink->on_status(id(), SessionStatus::Failed, failure.reason);
        if (failure.goodbye != nullptr) {
            // The disconnect frees every channel of the session itself.
            (void)m_channel.release();
            connect::disconnect_with(m_session.get(), failure.goodbye);
        }
        m_reply.send(std::unexpected(std::move(failure.error)));
        return false;
    }

    // Refusals that the command's rejection alone reports.
    bool fail_quietly(AppError error) {
        // Neither the sink nor the handle learns of this error; the waiting connect is the one
        // place it reaches.
        m_reply.send(std::unexpected(std::move(error)));
        return false;
    }

    // The library's text goes into the event only, and the caller gets a general sentence. No
    // goodbye is set, so this also serves when there is no session yet.
    bool connection_failed(std::string_view library_text) {
        return fail({"Could not connect to " + redact(address()) + ": " + std::string(library_text),
                     AppError::conflict("Could not connect to the remote host.")});
    }

    bool open_transport() {
        const connect::Target target{address(), m_params.request.port, m_params.request.username};
        // Keystrokes and one-shot requests are small writes that wait for an answer: no Nagle delay.
        auto opened = connect::open_transport(target, {.connect_limit = m_connect_limit, .no_delay = true});
        if (opened) {
            // Set on success alone: the later steps use m_session without a null check because run
            // stops when this step fails.
            m_session = std::move(*opened);
            return true;
        }
        if (opened.error().timed_out)
            return fail({"Connection to " + redact(address()) + " timed out.",
                         AppError::conflict("The remote host did not respond in time.")});
        return connection_failed(opened.error().text);
    }

    // Asks about the key the server has just shown and keeps it once accepted. A refusal is
    // reported as a failed connection with reason Network, not as an authentication failure.
    bool trust_server_key() {
        auto identity = connect::server_key_identity(m_session.get());
        if (!identity)
            return connection_failed(identity.error());

        model::HostKeyChallenge challenge{
            .session_id = id(),
            .address = storage::repositories::known_hosts::host_identity(address(), m_params.request.port),
            .port = m_params.request.port,
            .algorithm = identity->family,
            .key_type = identity->key_type,
            .fingerprint = identity->fingerprint,
        };
        // Blocks the session thread, possibly for as long as the user thinks. The connect limit
        // was given to open_transport and does not run here.
        auto decision = runtime::block_on(m_params.trust(std::move(challenge)));
        if (decision != HostKeyDecision::Accept)
            return connection_failed("the server key was not accepted");
        // The challenge took copies of the identity's fields, so the identity is still whole and
        // can be moved.
        m_trusted_key = std::move(*identity);
        return true;
    }

    bool auth_failed(std::string message, AppError error) {
        return fail({std::move(message), std::move(error), DisconnectReason::Authentication, auth_failed_goodbye});
    }

    // Returns true only when the server accepted the user. Other outcomes give the user one fixed
    // text per method, and the detail of a failed attempt goes to the log.
    bool authenticate() {
        const auto& credentials = m_params.credentials;
        const std::string& username = m_params.request.username;
        switch (credentials.method) {
        case storage::models::AuthMethod::Password: {
            // A missing password and an empty one are treated alike: both are refused here, before
            // the server is asked.
            const std::string password = credentials.password.value_or("");
            if (password.empty())
                return auth_failed("A password is required to connect.",
                                   AppError::validation("A password is required to connect."));
            const auto attempt = connect::authenticate_with_password(m_session.get(), username, password);
            if (attempt.outcome == connect::AuthOutcome::Accepted)
                return true;
            if (attempt.outcome == connect::AuthOutcome::Failed)
                logging::warn(log_target, "ssh authentication error", {{"error", attempt.error_text}});
            return auth_failed("Authentication failed.", AppError::conflict("Authentication failed."));
        }
        case storage::models::AuthMethod::Key: {
            const std::string text = credentials.private_key.value_or("");
            if (text.empty())
                return fail_quietly(
                    AppError::validation("A private key is required to connect with key authentication."));
            // Two layers of result: an error means that the attempt gave no outcome, and it goes
            // to the caller unchanged and without events. An outcome other than Accepted is
            // reported through auth_failed.
            auto attempt = connect::authenticate_with_key(m_session.get(), username, text);
            if (!attempt)
                return fail_quietly(std::move(attempt).error());
            if (attempt->outcome == connect::AuthOutcome::Accepted)
                return true;
            if (attempt->outcome == connect::AuthOutcome::Failed)
                logging::warn(log_target, "ssh public-key authentication error", {{"error", attempt->error_text}});
            return auth_failed("Key authentication failed.", AppError::conflict("Key authentication failed."));
        }
        case storage::models::AuthMethod::Agent:
            return auth_failed("SSH agent authentication is not enabled in Phase 4.",
                               AppError::validation("SSH agent authentication is not enabled in Phase 4."));
        }
        return false;
    }

    // Opens the channel, asks for a terminal, then starts the shell. The terminal must come before
    // the shell, which is started on it.
    bool open_shell() {
        // Owned by m_channel at once, so a failure in a later step still frees it. The null test
        // below comes first because ssh_channel_new can fail.
        m_channel.reset(ssh_channel_new(m_session.get()));
        if (!m_channel || ssh_channel_open_session(m_channel.get()) != SSH_OK) {
            logging::warn(log_target, "channel open failed", {{"error", libssh_error_text(m_session.get())}});
            return fail({"The remote host refused the channel.", AppError::conflict("The remote host refused the channel."),
                         DisconnectReason::Network, channel_failed_goodbye});
        }
        // The request's sizes may be 0 or extreme; the server is sent only sizes within the limits
        // of terminal_size.
        const auto [cols, rows] = terminal_size(m_params.request.cols, m_params.request.rows);
        if (ssh_channel_request_pty_size(m_channel.get(), "xterm-256color", cols, rows) != SSH_OK) {
            logging::warn(log_target, "pty request failed", {{"error", libssh_error_text(m_session.get())}});
            return fail({"The remote host rejected the PTY request.",
                         AppError::conflict("The remote host rejected the PTY request.")});
        }
        if (ssh_channel_request_shell(m_channel.get()) != SSH_OK) {
            logging::warn(log_target, "shell request failed", {{"error", libssh_error_text(m_session.get())}});
            return fail({"The remote host did not provide an interactive shell.",
                         AppError::conflict("The remote host did not provide an interactive shell.")});
        }
        return true;
    }

    ConnectParams m_params;
    std::chrono::seconds m_connect_limit;
    model::SessionHandle m_handle;
    // A copy of the Reply that SshClientImpl::connect awaits; sending on it wakes that coroutine.
    Reply m_reply;
    detail::SshSessionPtr m_session;
    // Declared after m_session so that it is destroyed first: a libssh channel belongs to its
    // session and must not be freed after it.
    detail::SshChannelPtr m_channel;
    // Empty until trust_server_key has accepted the key.
    keys::ServerKeyIdentity m_trusted_key;
};

} // namespace

SshClientImpl::SshClientImpl()
    : m_connect_limit(runtime::limit_from_environment("HARBREK_SSH_CONNECT_TIMEOUT", default_connect_limit)) {}

// Prepares the handle, starts the session's thread and waits for its single answer, so the calling
// thread does none of the network work.
runtime::Task<Result<model::SessionHandle>> SshClientImpl::connect(ConnectParams params) {
    if (params.session_id.empty())
        params.session_id = storage::models::new_uuid();
    // The session's record only: no clock's owner reaches the client yet.
    const std::int64_t started_at = runtime::default_clock().now_or_zero();
    // Copies the fields, since params moves whole into the thread's closure below. The session id
    // must be settled before this point, because the handle and the params both carry it.
    model::SessionInfo info{
        .id = params.session_id,
        .host_id = params.request.host_id,
        .host_label = params.host_label,
        .address = params.request.address,
        .port = params.request.port,
        .status = model::SessionStatus::Connecting,
        .started_at = started_at,
    };
    model::SessionHandle handle(std::move(info));
    Reply reply;
    auto session = [params = std::move(params), limit = m_connect_limit, handle, reply]() mutable {
        // Taken before params moves into the connector: the failure path below still has to report
        // through it.
        const auto sink = params.sink;
        Connector connector(std::move(params), limit, handle, reply);
        // True when run returned normally, which includes a connect that failed and reported
        // itself. A rejected password, for example, ends here without a second "failed" status.
        if (runtime::guard("ssh session", [&] { connector.run(); }))
            return;
        // The session's own work threw (the guard logged it): the connect, if it still waits, is
        // answered with the guard's error, the queue closes, and the session ends as failed.
        handle.close_queue();
        handle.record_error(runtime::escaped_exception_error());
        // Answered before the sink is called, so a sink that throws cannot leave the connect
        // waiting.
        reply.send(std::unexpected(runtime::escaped_exception_error()));
        // Guarded again, because this call lies outside the first guard and its exception would
        // otherwise leave the thread's function.
        runtime::guard("ssh session", [&] {
            sink->on_status(handle.id(), SessionStatus::Failed, DisconnectReason::Network);
        });
    };
    auto started = m_threads.start("ssh-session", std::move(session));
    // Without a thread nobody would answer the reply, so a failed start returns before the wait.
    CO_TRY(std::move(started));
    // The outer result tells whether an answer came at all; the inner one is the connect's own
    // handle or error and is passed on as it is.
    auto answer = co_await reply.receive();
    if (!answer)
        co_return std::unexpected(AppError::conflict("Could not connect to the remote host."));
    co_return std::move(*answer);
}

std::shared_ptr<events::FlowGate> SshEventSink::output_gate(const std::string&) {
    return nullptr;
}

std::size_t SshClientImpl::wait_for_sessions(std::chrono::steady_clock::time_point deadline) {
    return m_threads.wait_until(deadline);
}

// "user@host" gives "host", "a@b@c" gives "b@c", and "user@" gives an empty text. The result is a
// copy, so it may outlive the argument.
std::string redact(std::string_view address) {
    const auto at = address.find('@');
    return std::string(at == std::string_view::npos ? address : address.substr(at + 1));
}

// Each side is settled alone: 0 columns and 300 rows give 80 and 200, 10 columns give 20. Zero is
// tested before the clamp, which would otherwise turn it into the minimum instead of the default.
std::pair<int, int> terminal_size(std::uint16_t cols, std::uint16_t rows) {
    const int width = cols == 0 ? 80 : std::clamp<int>(cols, 20, 500);
    const int height = rows == 0 ? 24 : std::clamp<int>(rows, 5, 200);
    return {width, height};
}

} // namespace services::ssh::client
