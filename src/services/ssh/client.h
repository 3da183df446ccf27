// The SSH client: the session event interface, the server-key decision, and SshClientImpl, which
// turns a connect request into a live session owned by a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/result.h"
#include "runtime/task.h"
#include "runtime/thread_group.h"
#include "services/ssh/model.h"
#include "services/ssh/session_handle.h"

namespace storage {
class Pool;
}

namespace events {
class FlowGate;
}

namespace services::ssh::client {

// How a session reports to the user interface. Callable from any thread; the calls of one
// session reach the page in the order they were made. Emitting never fails for the caller.
class SshEventSink {
public:
    virtual ~SshEventSink() = default;
    // Nothing is emitted for empty bytes.
    virtual void on_data(const std::string& session_id, std::string_view bytes) = 0;
    virtual void on_status(const std::string& session_id, model::SessionStatus status,
                           std::optional<model::DisconnectReason> reason) = 0;
    virtual void on_error(const std::string& session_id, const std::string& message) = 0;
    virtual void on_removed(const std::string& session_id, model::DisconnectReason reason) = 0;
    // The gate through which the consumer of the session's output holds it back; null when it
    // never does. Asked once, when the session's loop starts.
    virtual std::shared_ptr<events::FlowGate> output_gate(const std::string& session_id);
};

enum class HostKeyDecision { Accept, Reject };

// Decides whether a server key is trusted; may wait for the user. The session thread blocks on it.
using HostKeyTrust = std::function<runtime::Task<HostKeyDecision>(model::HostKeyChallenge)>;

// Passed unchanged to the session: the host whose saved forwards it serves, and the pool.
struct SessionConnectContext {
    std::string host_id;
    std::shared_ptr<storage::Pool> pool;
};

// One connect in all its parts.
struct ConnectParams {
    model::ConnectRequest request;
    model::ResolvedCredentials credentials;
    HostKeyTrust trust;
    // Empty: a new version-4 UUID is made.
    std::string session_id;
    std::string host_label;
    std::shared_ptr<SshEventSink> sink;
    SessionConnectContext context;
};

class SshClient {
public:
    virtual ~SshClient() = default;
    // Connects, authenticates and opens the shell; the handle is in status "connected". Emits
    // "connecting", "authenticating", "opening_pty", "connected" through the sink, and on a failure
    // "ssh:error" then "failed" with its reason (except the two key-decoding failures).
    virtual runtime::Task<Result<model::SessionHandle>> connect(ConnectParams params) = 0;
    // Waits until every session's thread has ended (its connect failed, or its loop ended after a
    // disconnect or the server's end) or the deadline has passed; the number still running.
    virtual std::size_t wait_for_sessions(std::chrono::steady_clock::time_point deadline) = 0;
};

// Each connect starts one thread that owns the libssh session for its whole life: the handshake,
// the server-key decision, authentication, the shell channel and then the session loop. The
// thread ends with the session; the client owns it and joins it (the destructor waits for every
// session's thread, so its owner ends the sessions first). The TCP connection, identification and
// first key exchange get 8 seconds (the user's server-key decision is not counted), or the whole
// number of seconds (1 to 3600) in HARBREK_SSH_CONNECT_TIMEOUT, read when the client is built.
class SshClientImpl final : public SshClient {
public:
    SshClientImpl();

    runtime::Task<Result<model::SessionHandle>> connect(ConnectParams params) override;
    std::size_t wait_for_sessions(std::chrono::steady_clock::time_point deadline) override;

private:
    std::chrono::seconds m_connect_limit;
    runtime::ThreadGroup m_threads;
};

// The text after the first "@", or the whole text when it has none.
std::string redact(std::string_view address);

// The terminal-size rule: 0 gives 80 × 24; other values are clamped to 20–500 columns and 5–200 rows.
std::pair<int, int> terminal_size(std::uint16_t cols, std::uint16_t rows);

} // namespace services::ssh::client
