// SshService: the SSH side's long-lived state object. It turns connect requests into live
// sessions, decides server-key trust with the user, keeps the session registry, and lends its
// secret store and database pool to the saved-key commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/ssh/client.h"
#include "services/ssh/model.h"
#include "storage/models/host.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::ssh::registry {
class SessionRegistry;
}

namespace services::ssh::service {

// Server-key challenges waiting for the user, by session id. Blocking lock, held only to insert or
// take one entry.
class PendingHostKeys;

// Registered once by the setup hook and shared by the main thread (write, resize, decisions, the
// list, the exit) and runtime tasks (connect, disconnect). No lock of its own besides the pending
// decisions; the registry has its own.
class SshService {
public:
    // With the program's one client implementation. The session events go out through `events`.
    SshService(std::shared_ptr<keyring::KeyringService> secret_store, std::shared_ptr<storage::Pool> pool,
               events::Emitter events);
    SshService(std::shared_ptr<client::SshClient> client, std::shared_ptr<keyring::KeyringService> secret_store,
               std::shared_ptr<storage::Pool> pool, events::Emitter events);
    ~SshService();

    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }

    // Resolves credentials (their failure returns at once, without events), connects under a new
    // session id and registers the connected session.
    runtime::Task<Result<model::SessionInfo>> connect(model::ConnectRequest request);
    // The host's connected session, or a new one connected for it from the saved host (its key
    // when it has one, no password, 80x24) and registered like one the user opened. Errors: those
    // of the host lookup, of resolve_credentials_for_host (returned before any connect), and of
    // connect.
    runtime::Task<Result<model::SessionInfo>> ensure_session_for_host(std::string host_id);
    // Removes the session, queues its disconnect and emits "ssh:removed" with reason "user".
    Result<void> disconnect(const std::string& session_id);

    // Answer a pending server-key challenge; NOT_FOUND "Host key challenge was not found." without one.
    Result<void> accept_host_key(const std::string& session_id);
    Result<void> reject_host_key(const std::string& session_id);

    // NOT_FOUND "Session was not found." for an unknown session.
    Result<model::SessionInfo> info(const std::string& session_id) const;
    Result<void> write(const std::string& session_id, std::string bytes) const;
    Result<void> resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) const;
    std::vector<model::SessionInfo> list() const;
    // The host's live session: its most recently connected session still in status "connected",
    // the same one every time while nothing connects or leaves. The one choice of a session for a
    // host: one-shot commands, uploads, a deploy's probe and its ensured session all go by it.
    std::optional<model::SessionHandle> live_session(const std::string& host_id) const;
    // live_session()'s description.
    std::optional<model::SessionInfo> session_for_host(const std::string& host_id) const;
    // The registered session's handle; NOT_FOUND "Session was not found.".
    Result<model::SessionHandle> handle(const std::string& session_id) const;

    // Runs a one-shot command on the host's connected session: NOT_FOUND "Active SSH session for
    // host was not found." without one; CONFLICT "SSH exec channel was dropped." when the session
    // went away without answering. No time limit beyond the command's own.
    runtime::Task<Result<model::ExecResult>> exec_on_host(std::string host_id, std::string command,
                                                          std::uint64_t timeout_ms, std::size_t max_bytes,
                                                          model::OutputCallback on_output = {}) const;

    // Uploads a local tree over the host's connected session: NOT_FOUND "Active SSH session for
    // host was not found." without one; CONFLICT "SSH SFTP channel was dropped." when the session
    // went away without answering. No time limit and no cancellation.
    runtime::Task<Result<model::SftpUploadReport>> sftp_upload_dir(std::string host_id,
                                                                   model::SftpUploadRequest request) const;

    // The session forward commands: each queues its work on the session and answers at once.
    // start reads the saved forward first, so an unknown forward is reported before the session.
    runtime::Task<Result<void>> start_session_forward(std::string session_id, std::string forward_id) const;
    Result<void> stop_session_forward(const std::string& session_id, std::string forward_id) const;
    Result<void> apply_session_forwards(const std::string& session_id) const;
    // A copy of the session's list; answers also after the session's loop has ended.
    Result<std::vector<port_forward::runtime::ActivePortForward>> list_active_forwards(
        const std::string& session_id) const;

    // The exit: disconnects every session within the 2-second deadline, then emits "ssh:removed"
    // with reason "user" for each. Blocks the calling thread.
    void shutdown_all();

private:
    // The session live_session() chooses: NOT_FOUND "Active SSH session for host
    // was not found." without one. Work queued on it after its loop ended is answered NOT_FOUND
    // "Session was not found." by the handle.
    Result<model::SessionHandle> connected_handle(const std::string& host_id) const;

    std::shared_ptr<client::SshClient> m_client;
    std::shared_ptr<registry::SessionRegistry> m_registry;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<PendingHostKeys> m_pending_host_keys;
    events::Emitter m_events;
};

// The credentials of a connect request; reads the secret store for a saved key (on the blocking pool).
runtime::Task<Result<model::ResolvedCredentials>> resolve_credentials(std::shared_ptr<keyring::KeyringService> store,
                                                                      model::ConnectRequest request);

} // namespace services::ssh::service
