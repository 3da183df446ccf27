// The slot of a deploy run's running transfer (rsync or git push), shared by the run that fills
// it and the cancel that ends what it holds.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace services::deploy {

// Any thread. The lock is held only to put, clear or signal what the slot holds; its owner waits
// on its run outside the lock.
class ChildSlot {
public:
    // The stop of a supervised run (process::RunOptions::stop with no grace), which kills the
    // run's process group at once when requested; replaces what the slot held.
    void put(std::stop_source stop) {
        std::lock_guard lock(m_mutex);
        m_stop = std::move(stop);
    }
    // Empties the slot.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_stop.reset();
    }
    bool holds_child() const {
        std::lock_guard lock(m_mutex);
        return m_stop.has_value();
    }
    // Requests the stop of what the slot holds, if anything: its run kills its process group. It
    // stays in the slot: its owner still collects its exit and output.
    void kill() {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            m_stop->request_stop();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::stop_source> m_stop;
};

} // namespace services::deploy
