// AsyncMutex: a lock that tasks wait for without holding a worker thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "runtime/task.h"

namespace runtime {

// Waiters are served in the order they asked, and ownership passes straight to the next one, so
// no later arrival can slip in between. Not re-entrant: a task that holds the lock and asks again
// waits for ever. A wait cannot be cancelled. Any thread may lock and release; the mutex must
// outlive every guard it hands out.
class AsyncMutex {
public:
    // Holds the lock until it is destroyed (or moved from and its new owner is).
    class Guard {
    public:
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex& mutex) : m_mutex(&mutex) {}
        AsyncMutex* m_mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Resumes, on the caller's executor, once the lock is the caller's.
    Task<Guard> lock();

private:
    void unlock();

    std::mutex m_mutex;
    bool m_locked = false;
    // Each resumes one waiting task, which then owns the lock.
    std::deque<std::function<void()>> m_waiters;
};

} // namespace runtime
