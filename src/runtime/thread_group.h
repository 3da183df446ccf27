// ThreadGroup: the threads of one owner, started through it and joined by it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

#include "error/result.h"

namespace runtime {

// A thread that has ended is joined the next time the owner starts one or waits, so a long-lived
// owner does not collect them. The owner makes its threads end (its own stop signal: a disconnect,
// a closed descriptor) and then waits for them with a deadline; the destructor waits for every
// thread without a limit, so an owner that cannot be sure its threads end must wait first and
// release() what is left. Any thread may call any method, except that a group's own threads must
// not wait for it.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs body on a new thread named `name` (the kernel keeps 15 bytes of it), through the entry
    // guard: an exception the body throws is logged with the name and the place of this call, and
    // the thread ends as if the body had returned. CONFLICT "Could not start a thread: …" when the
    // system refuses one.
    Result<void> start(std::string name, std::function<void()> body,
                       std::source_location where = std::source_location::current());

    // Waits until every thread has ended or the deadline has passed, joins the ended ones and
    // returns how many are still running.
    std::size_t wait_until(std::chrono::steady_clock::time_point deadline);

    // Gives up the threads still running: they finish on their own, unjoined. For the process's
    // last moments only, when waiting longer would hold the exit.
    std::size_t release();

    std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        bool ended = false;
    };
    // Shared with the threads, so one that was released can still report its end.
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::list<Entry> threads;
        // Given up by release(): not waited for; kept until they end, since they mark their entry.
        std::list<Entry> released;
    };
    // Joins and forgets the ended threads; called with the lock held.
    void join_ended(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace runtime
