// SessionHandle: the shared session record, status notifier and command queue.
#include "services/ssh/session_handle.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "log/log.h"

namespace services::ssh::model {

namespace {
constexpr std::string_view log_target = "harbrek_terminal_lib::services::ssh::model";
}

struct SessionHandle::State {
    State() : wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (wakeup >= 0)
            ::close(wakeup);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    mutable std::mutex info_mutex;
    SessionInfo info;
    mutable std::condition_variable status_changed;

    std::mutex queue_mutex;
    std::deque<SessionCommand> commands;
    bool receiver_open = true;
    int wakeup;
};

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
        if (!m_state->receiver_open)
            return std::unexpected(AppError::not_found("Session"));
        m_state->commands.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_state->wakeup, &one, sizeof one);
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
    m_state->status_changed.wait_for(lock, timeout);
}

int SessionHandle::wakeup_fd() const {
    return m_state->wakeup;
}

void SessionHandle::clear_wakeup() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(m_state->wakeup, &count, sizeof count);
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
    m_state->commands.clear();
}

} // namespace services::ssh::model
