// BlockingPool: threads for work that blocks (database statements, file and network calls).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace runtime {

// Grows a thread per job when no thread is idle, up to a cap; a thread idle for longer than the
// keep-alive ends, and one that finds more idle threads than max_idle_threads ends at once. Jobs
// run in submission order once a thread is free. Once the pool has been quiet for trim_delay, one
// idle thread hands the memory freed since the last jobs back to the system. Threads are detached
// and live at most as long as the process; the pool itself is never destroyed.
class BlockingPool {
public:
    static constexpr std::size_t max_threads = 512;        // blocking jobs may wait on peers for long
    static constexpr std::size_t max_idle_threads = 16;    // a burst's extra threads (and stacks) go
    static constexpr std::chrono::seconds keep_alive{10};  // idle threads go, busy bursts reuse them
    // Long enough that a run of commands is not slowed by a trim after each one, short enough that
    // a burst's answers (a whole catalogue, thousands of replies) do not stay resident.
    static constexpr std::chrono::milliseconds trim_delay{500};

    void submit(std::function<void()> job);

    // Counts for tests and diagnostics.
    std::size_t threads() const;
    std::size_t idle_threads() const;

private:
    void worker();
    // Waits for a job: true with the lock held when one is queued, false after the keep-alive.
    bool wait_for_job(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_trim_due = false; // jobs ran since the last trim
};

} // namespace runtime
