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
// keep-alive ends. Jobs run in submission order once a thread is free. Threads are detached and
// live at most as long as the process; the pool itself is never destroyed.
class BlockingPool {
public:
    static constexpr std::size_t max_threads = 512;        // blocking jobs may wait on peers for long
    static constexpr std::chrono::seconds keep_alive{10};  // idle threads go, busy bursts reuse them

    void submit(std::function<void()> job);

private:
    void worker();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

} // namespace runtime
