// ThreadGroup: starting, reaping and waiting for an owner's threads.
#include "runtime/thread_group.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "runtime/entry_guard.h"

namespace runtime {

namespace {

template <class Entries>
bool all_ended(const Entries& threads) {
    return std::all_of(threads.begin(), threads.end(), [](const auto& entry) { return entry.ended; });
}

} // namespace

ThreadGroup::~ThreadGroup() {
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [&] { return all_ended(m_state->threads); });
    join_ended(lock);
}

Result<void> ThreadGroup::start(std::string name, std::function<void()> body, std::source_location where) {
    std::unique_lock lock(m_state->mutex);
    join_ended(lock);
    auto entry = m_state->threads.emplace(m_state->threads.end());
    auto run = [state = m_state, entry, name = std::move(name), body = std::move(body), where]() mutable {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        guard("thread " + name, body, where);
        // Whatever the body captured is released before the owner learns that the thread ended.
        body = nullptr;
        std::lock_guard ended_lock(state->mutex);
        entry->ended = true;
        state->ended.notify_all();
    };
    try {
        // Under the lock: the thread reports its end only once its entry holds it.
        entry->thread = std::thread(std::move(run));
    } catch (const std::system_error& failure) {
        m_state->threads.erase(entry);
        return std::unexpected(AppError::conflict(std::string("Could not start a thread: ") + failure.what()));
    }
    return {};
}

std::size_t ThreadGroup::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait_until(lock, deadline, [&] { return all_ended(m_state->threads); });
    join_ended(lock);
    return m_state->threads.size();
}

std::size_t ThreadGroup::release() {
    std::unique_lock lock(m_state->mutex);
    join_ended(lock);
    const std::size_t left = m_state->threads.size();
    for (auto& entry : m_state->threads)
        entry.thread.detach();
    // Moving list nodes keeps them where they are: each thread still marks its own entry.
    m_state->released.splice(m_state->released.end(), m_state->threads);
    return left;
}

std::size_t ThreadGroup::running() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(std::count_if(m_state->threads.begin(), m_state->threads.end(),
                                                  [](const auto& entry) { return !entry.ended; }));
}

void ThreadGroup::join_ended(std::unique_lock<std::mutex>& lock) {
    std::erase_if(m_state->released, [](const Entry& entry) { return entry.ended; });
    std::vector<std::thread> ended;
    for (auto it = m_state->threads.begin(); it != m_state->threads.end();) {
        if (!it->ended) {
            ++it;
            continue;
        }
        ended.push_back(std::move(it->thread));
        it = m_state->threads.erase(it);
    }
    if (ended.empty())
        return;
    // An ended thread has only its last instructions left: the joins take no time, and are done
    // without the lock so that no other thread of the group waits on them.
    lock.unlock();
    for (auto& thread : ended)
        thread.join();
    lock.lock();
}

} // namespace runtime
