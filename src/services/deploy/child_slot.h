// The slot of a deploy run's running transfer child (rsync or git push), shared by the run that
// fills it and the cancel that kills what it holds.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "process/child.h"

namespace services::deploy {

// Any thread. The lock is held only to put, take or kill the child; the child's own methods are
// safe from any thread, so its owner waits on it outside the lock.
class ChildSlot {
public:
    // Replaces what the slot held (a child that was there is only released, not signalled).
    void put(std::shared_ptr<process::Child> child) {
        std::lock_guard lock(m_mutex);
        m_child = std::move(child);
    }
    // Empties the slot; null when it was empty.
    std::shared_ptr<process::Child> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_child, nullptr);
    }
    bool holds_child() const {
        std::lock_guard lock(m_mutex);
        return m_child != nullptr;
    }
    // SIGKILL to the process group of the child there, if any; errors are ignored. The child
    // stays in the slot: its owner still collects its exit and output.
    void kill() const {
        std::lock_guard lock(m_mutex);
        if (m_child)
            (void)m_child->kill();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<process::Child> m_child;
};

} // namespace services::deploy
