// SessionHandle: the shared session record, status notifier and command queue.
#include "services/ssh/session_handle.h"

#include <cstdint>

#include "log/log.h"
#include "runtime/wakeup.h"

namespace services::ssh::model {

namespace {
// Copies of a handle share one State, which carries two flows in opposite directions. Requests go
// in as commands: any thread appends to the queue and wakes the session loop, which takes them
// from the front one at a time. Status comes back out: the loop stores it in the shared record and
// notifies waiting threads. Closing the queue ends only the first flow, so the record and the
// forward list stay readable afterwards.
constexpr std::string_view log_target = "harbrek_terminal_lib::services::ssh::model";
}

// Two independent locks: info_mutex guards the record, queue_mutex guards the commands and
// receiver_open. No method here holds both, so reading the status never waits for queuing.
struct SessionHandle::State {
    mutable std::mutex info_mutex;
    SessionInfo info;
    mutable std::condition_variable status_changed;

    std::mutex queue_mutex;
    std::deque<SessionCommand> commands;
    bool receiver_open = true;
    runtime::Wakeup wakeup;

    std::shared_ptr<port_forward::runtime::ActiveForwards> active_forwards =
        std::make_shared<port_forward::runtime::ActiveForwards>();
};

// The id is copied before the body moves info away. Each handle keeps its own copy, so id() needs
// no lock.
SessionHandle::SessionHandle(SessionInfo info) : m_id(info.id), m_state(std::make_shared<State>()) {
    m_state->info = std::move(info);
}

SessionInfo SessionHandle::info() const {
    std::lock_guard lock(m_state->info_mutex);
    return m_state->info;
}

Result<void> SessionHandle::queue(SessionCommand command) const {
    {
        std::lock_guard lock(m_state->queue_mutex);
        // Checked under the same lock as the push, so a command is either queued before
        // close_queue() and dropped by it, or refused here. None can land in a closed queue.
        if (!m_state->receiver_open) {
            // Work that answers on a reply gets the refusal there too.
            std::visit(
                [](auto& work) {
                    // Decided at compile time for each command type: only the exec and upload
                    // commands have a reply, the others compile to nothing here.
                    if constexpr (requires { work.reply; })
                        work.reply.send(std::unexpected(AppError::not_found("Session")));
                },
                command);
            return std::unexpected(AppError::not_found("Session"));
        }
        m_state->commands.push_back(std::move(command));
    }
    // Woken only after the push, so the loop finds the command once the descriptor turns readable.
    m_state->wakeup.wake();
    return {};
}

Result<void> SessionHandle::write(std::string bytes) const {
    if (bytes.empty())
        return {};
    return queue(WriteCommand{std::move(bytes)});
}

Result<void> SessionHandle::resize(std::uint16_t cols, std::uint16_t rows) const {
    return queue(ResizeCommand{cols, rows});
}

Result<void> SessionHandle::disconnect() const {
    return queue(DisconnectCommand{});
}

Result<void> SessionHandle::start_forward(port_forward::PortForward forward) const {
    return queue(StartForwardCommand{std::move(forward)});
}

Result<void> SessionHandle::stop_forward(std::string forward_id) const {
    return queue(StopForwardCommand{std::move(forward_id)});
}

Result<void> SessionHandle::apply_enabled_forwards() const {
    return queue(ApplyEnabledForwardsCommand{});
}

runtime::ReplyReceiver<Result<ExecResult>> SessionHandle::exec_oneshot(std::string command, std::uint64_t timeout_ms,
                                                                        std::size_t max_bytes,
                                                                        OutputCallback on_output) const {
    auto [sender, receiver] = runtime::make_reply<Result<ExecResult>>();
    // A refusal is answered on the reply itself.
    auto queued = queue(ExecOneshotCommand{std::move(command), timeout_ms, max_bytes, std::move(on_output),
                                           std::move(sender)});
    (void)queued;
    return receiver;
}

runtime::ReplyReceiver<Result<SftpUploadReport>> SessionHandle::sftp_upload(SftpUploadRequest request) const {
    auto [sender, receiver] = runtime::make_reply<Result<SftpUploadReport>>();
    auto queued = queue(SftpUploadCommand{std::move(request), std::move(sender)});
    (void)queued;
    return receiver;
}

const std::shared_ptr<port_forward::runtime::ActiveForwards>& SessionHandle::active_forwards() const {
    return m_state->active_forwards;
}

void SessionHandle::set_status(SessionStatus status) const {
    {
        std::lock_guard lock(m_state->info_mutex);
        m_state->info.status = status;
    }
    m_state->status_changed.notify_all();
}

void SessionHandle::record_error(const AppError& error) const {
    logging::warn(log_target, "session error", {{"session", m_id}, {"code", error.code}});
    set_status(SessionStatus::Failed);
}

void SessionHandle::wait_status_change(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->info_mutex);
    // A status change, the timeout and a spurious wake-up all return alike, so the caller has to
    // read info() to learn which state holds.
    m_state->status_changed.wait_for(lock, timeout);
}

int SessionHandle::wakeup_fd() const {
    return m_state->wakeup.fd();
}

// The loop clears before it takes commands; one queued in between makes the descriptor readable
// again.
void SessionHandle::clear_wakeup() const {
    m_state->wakeup.clear();
}

std::optional<SessionCommand> SessionHandle::take_command() const {
    std::lock_guard lock(m_state->queue_mutex);
    if (m_state->commands.empty())
        return std::nullopt;
    auto command = std::move(m_state->commands.front());
    m_state->commands.pop_front();
    return command;
}

void SessionHandle::close_queue() const {
    std::lock_guard lock(m_state->queue_mutex);
    m_state->receiver_open = false;
    // Destroys unsent replies along with their commands, which ends the wait of their requesters
    // without an answer.
    m_state->commands.clear();
}

} // namespace services::ssh::model
