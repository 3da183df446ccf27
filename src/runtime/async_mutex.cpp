// AsyncMutex: waiters queue under a plain mutex and are resumed on their own executors.
#include "runtime/async_mutex.h"

#include <memory>
#include <utility>

#include "runtime/runtime.h"

namespace runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        if (m_mutex)
            m_mutex->unlock();
        m_mutex = std::exchange(other.m_mutex, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    if (m_mutex)
        m_mutex->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    auto initiate = [this](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        // Posted, never run here: the caller resumes on its own executor, not inside unlock().
        auto resume = [waiting] {
            auto executor = asio::get_associated_executor(*waiting, runtime::executor());
            asio::post(executor, [waiting] { std::move (*waiting)(); });
        };
        {
            std::lock_guard lock(m_mutex);
            if (m_locked) {
                m_waiters.push_back(std::move(resume));
                return;
            }
            m_locked = true;
        }
        resume();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<Executor>, void()>(std::move(initiate),
                                                                                 asio::use_awaitable_t<Executor>{});
    co_return Guard(*this);
}

void AsyncMutex::unlock() {
    std::function<void()> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The lock stays taken: it now belongs to the first waiter.
        next = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    next();
}

} // namespace runtime
