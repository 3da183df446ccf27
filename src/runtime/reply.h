// A one-value reply from one thread or task to another, with a sender that closes the reply when
// it is dropped unanswered. A light header: the asynchronous receive() is in runtime.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

namespace detail {
template <class T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
    // Called once, outside the lock, when the reply is answered or closed.
    std::function<void()> on_ready;

    void finish(std::optional<T> answer) {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            value = std::move(answer);
            closed = true;
            notify = std::move(on_ready);
        }
        ready.notify_all();
        if (notify)
            notify();
    }
};
} // namespace detail

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply();

// Answers once; dropping it unanswered closes the reply, so the receiver sees "no answer".
template <class T>
class ReplySender {
public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Later calls, and a receiver that has gone, are ignored.
    void send(T value) {
        if (auto state = std::exchange(m_state, nullptr))
            state->finish(std::move(value));
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
    void close() {
        if (auto state = std::exchange(m_state, nullptr))
            state->finish(std::nullopt);
    }
    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template <class T>
class ReplyReceiver {
public:
    // Blocks the calling thread (never a runtime worker) until the answer or the close; nullopt
    // when the sender went unanswered or the time ran out.
    std::optional<T> wait(std::chrono::steady_clock::duration limit = std::chrono::hours(24 * 365)) {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->ready.wait_for(lock, limit, [&] { return m_state->closed; }))
            return std::nullopt;
        return std::move(m_state->value);
    }

    // For the asynchronous receive: installs the hook, or returns false when already finished.
    bool on_ready(std::function<void()> notify) {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return false;
        m_state->on_ready = std::move(notify);
        return true;
    }
    // The answer once finished (nullopt for a close).
    std::optional<T> take() {
        std::lock_guard lock(m_state->mutex);
        return std::move(m_state->value);
    }

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

} // namespace runtime
