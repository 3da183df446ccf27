// SessionHandle: the cheap, copyable way into a live SSH session. It queues commands for the
// session's loop and shares the session record and its status notifier with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "error/result.h"
#include "runtime/reply.h"
#include "services/port_forward/active.h"
#include "services/port_forward/model.h"
#include "services/ssh/model.h"

namespace services::ssh::model {

// The messages of a session's command queue. The loop serves them one at a time in queue order.
struct WriteCommand {
    std::string bytes;
};
struct ResizeCommand {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
struct DisconnectCommand {};
struct StartForwardCommand {
    port_forward::PortForward forward;
};
struct StopForwardCommand {
    std::string forward_id;
};
struct ApplyEnabledForwardsCommand {};
struct ExecOneshotCommand {
    std::string command;
    std::uint64_t timeout_ms = 0;
    std::size_t max_bytes = 0;
    // Empty: no callback.
    OutputCallback on_output;
    runtime::ReplySender<Result<ExecResult>> reply;
};
struct SftpUploadCommand {
    SftpUploadRequest request;
    runtime::ReplySender<Result<SftpUploadReport>> reply;
};
using SessionCommand = std::variant<WriteCommand, ResizeCommand, DisconnectCommand, StartForwardCommand,
                                    StopForwardCommand, ApplyEnabledForwardsCommand, ExecOneshotCommand,
                                    SftpUploadCommand>;

// Copies share one state; any thread may use any copy. The queue is unbounded: queuing never
// waits. Once the loop has ended every queuing operation fails with NOT_FOUND "Session was not
// found." while info() still gives the last record.
class SessionHandle {
public:
    // A handle in status "connecting" with an open queue (its receiver is the loop, later).
    explicit SessionHandle(SessionInfo info);

    const std::string& id() const { return m_id; }
    SessionInfo info() const;

    // Empty bytes succeed and queue nothing, even after the loop has ended.
    Result<void> write(std::string bytes) const;
    // Queued unchanged; the loop applies the terminal-size rule.
    Result<void> resize(std::uint16_t cols, std::uint16_t rows) const;
    Result<void> disconnect() const;
    // Success means queued, not started: the active-forward list shows the outcome.
    Result<void> start_forward(port_forward::PortForward forward) const;
    Result<void> stop_forward(std::string forward_id) const;
    Result<void> apply_enabled_forwards() const;
    // Never fail themselves: after the loop has ended the reply already holds NOT_FOUND "Session
    // was not found.". A requester that stops waiting does not cancel the work.
    runtime::ReplyReceiver<Result<ExecResult>> exec_oneshot(std::string command, std::uint64_t timeout_ms,
                                                             std::size_t max_bytes, OutputCallback on_output) const;
    runtime::ReplyReceiver<Result<SftpUploadReport>> sftp_upload(SftpUploadRequest request) const;

    // The session's started and failed forwards, shared with its forward runtime.
    const std::shared_ptr<port_forward::runtime::ActiveForwards>& active_forwards() const;

    // Stores the status, then wakes every thread waiting in wait_status_change.
    void set_status(SessionStatus status) const;
    // Logs "session error" (session, code; never the message) and sets the status "failed".
    void record_error(const AppError& error) const;
    // Waits until the next status change or the timeout, whichever comes first.
    void wait_status_change(std::chrono::milliseconds timeout) const;

    // The loop's side of the queue.
    // A descriptor that becomes readable when a command is queued; read it with clear_wakeup().
    int wakeup_fd() const;
    void clear_wakeup() const;
    std::optional<SessionCommand> take_command() const;
    // Ends the receiving side: later queuing fails, queued commands are dropped.
    void close_queue() const;

private:
    struct State;
    Result<void> queue(SessionCommand command) const;

    std::string m_id;
    std::shared_ptr<State> m_state;
};

} // namespace services::ssh::model
