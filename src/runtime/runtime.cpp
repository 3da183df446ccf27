// The shared runtime's threads: the worker pool, the blocking pool and task start-up.
#include "runtime/runtime.h"

#include <malloc.h>

#include <thread>

namespace runtime {

namespace {

std::size_t worker_count() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 2 : cores;
}

} // namespace

namespace detail {

asio::thread_pool& workers() {
    // Created on first use and never destroyed: tasks may still run while the process exits.
    static auto* pool = new asio::thread_pool(worker_count());
    return *pool;
}

BlockingPool& blocking_pool() {
    static auto* pool = new BlockingPool();
    return *pool;
}

} // namespace detail

Executor executor() { return detail::workers().get_executor(); }

Executor task_executor() { return asio::make_strand(detail::workers().get_executor()); }

bool on_worker_thread() { return detail::workers().get_executor().running_in_this_thread(); }

struct CancelHandle::State {
    // The task's strand: the signal is not thread-safe, and the task clears its slot there.
    Executor strand;
    asio::cancellation_signal signal;
};

void CancelHandle::cancel() const {
    if (!m_state)
        return;
    asio::post(m_state->strand, [state = m_state] { state->signal.emit(asio::cancellation_type::terminal); });
}

void spawn(Task<void> task, std::source_location where) {
    asio::co_spawn(task_executor(), std::move(task), [where](std::exception_ptr error) {
        if (error)
            log_escaped_exception("spawned task", error, where);
    });
}

CancelHandle spawn_cancellable(Task<void> task, std::source_location where) {
    CancelHandle handle;
    handle.m_state = std::make_shared<CancelHandle::State>(task_executor());
    asio::co_spawn(handle.m_state->strand, std::move(task),
                   asio::bind_cancellation_slot(handle.m_state->signal.slot(),
                                                [state = handle.m_state, where](std::exception_ptr error) {
                                                    if (error)
                                                        log_escaped_exception("spawned task", error, where);
                                                }));
    return handle;
}

Task<bool> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
    co_return !ec;
}

void BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Every queued job gets a thread of its own: a job may wait for one queued after it.
    if (m_jobs.size() <= m_idle || m_threads >= max_threads) {
        m_ready.notify_one();
        return;
    }
    ++m_threads;
    lock.unlock();
    std::thread([this] { worker(); }).detach();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

std::size_t BlockingPool::idle_threads() const {
    std::lock_guard lock(m_mutex);
    return m_idle;
}

bool BlockingPool::wait_for_job(std::unique_lock<std::mutex>& lock) {
    auto has_job = [&] { return !m_jobs.empty(); };
    const auto deadline = std::chrono::steady_clock::now() + keep_alive;
    while (m_trim_due && !has_job()) {
        if (m_ready.wait_for(lock, trim_delay, has_job))
            return true;
        if (!m_trim_due)
            break;
        m_trim_due = false;
        lock.unlock();
        // Freed answers sit in the malloc arenas of the threads that built and wrote them; glibc
        // returns only the top of each heap by itself.
        ::malloc_trim(0);
        lock.lock();
    }
    return m_ready.wait_until(lock, deadline, has_job);
}

void BlockingPool::worker() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        bool woke = wait_for_job(lock);
        --m_idle;
        if (!woke) {
            --m_threads;
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        // Jobs are guarded where they are submitted; this keeps the pool's thread should one not be.
        guard("blocking pool thread", job);
        job = nullptr; // what the job captured is freed before the trim that may follow
        lock.lock();
        m_trim_due = true;
        if (m_jobs.empty() && m_idle >= max_idle_threads) {
            --m_threads;
            return;
        }
    }
}

} // namespace runtime
