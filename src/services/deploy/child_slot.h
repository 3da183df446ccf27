// The slot of a deploy run's running transfer (rsync or git push), shared by the run that fills
// it and the cancel that ends what it holds.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "process/child.h"

namespace services::deploy {

// Any thread. The lock is held only to put, clear or signal what the slot holds; its owner waits
// on it outside the lock.
class ChildSlot {
public:
    // A child its owner started and waits on (replacing what the slot held, which is only
    // released, not signalled).
    void put(std::shared_ptr<process::Child> child) {
        std::lock_guard lock(m_mutex);
        m_child = std::move(child);
        m_stop.reset();
    }
    // The stop of a supervised run (process::RunOptions::stop with no grace), which kills the
    // run's process group at once when requested.
    void put(std::stop_source stop) {
        std::lock_guard lock(m_mutex);
        m_child.reset();
        m_stop = std::move(stop);
    }
    // Empties the slot.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_child.reset();
        m_stop.reset();
    }
    bool holds_child() const {
        std::lock_guard lock(m_mutex);
        return m_child != nullptr || m_stop.has_value();
    }
    // SIGKILL to the process group of what the slot holds, if anything; errors are ignored. It
    // stays in the slot: its owner still collects its exit and output.
    void kill() {
        std::lock_guard lock(m_mutex);
        if (m_child)
            (void)m_child->kill();
        if (m_stop)
            m_stop->request_stop();
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<process::Child> m_child;
    std::optional<std::stop_source> m_stop;
};

} // namespace services::deploy
