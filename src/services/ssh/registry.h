// SessionRegistry: the live SSH sessions of the process by session id.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/ssh/session_handle.h"

namespace services::ssh::registry {

// The exit waits this long in all for sessions to close their channels.
inline constexpr std::chrono::seconds shutdown_deadline{2};

// Thread-safe; its lock is held only while handles are copied in or out, never during a wait.
// Iteration order is the hash map's and unspecified; each entry also carries the order of its
// registration, which latest_connected() goes by.
class SessionRegistry {
public:
    // Replaces a handle already registered under the same id; either way the handle counts as
    // registered last.
    void insert(model::SessionHandle handle);
    std::optional<model::SessionHandle> get(const std::string& id) const;
    std::optional<model::SessionHandle> remove(const std::string& id);
    std::vector<model::SessionInfo> list() const;
    // The host's session in status "connected" that was registered last (sessions are registered
    // when their connect succeeds), or none.
    std::optional<model::SessionHandle> latest_connected(const std::string& host_id) const;

    // The exit's shutdown: queues a disconnect on every session, waits for each to reach
    // "disconnected" or "failed" until one 2-second deadline, empties the registry and gives the
    // ids of the sessions it found, in the order it handled them. Blocks the calling thread.
    std::vector<std::string> shutdown_all();

private:
    struct Entry {
        model::SessionHandle handle;
        // Grows with every registration.
        std::uint64_t sequence = 0;
    };

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_sessions;
    std::uint64_t m_next_sequence = 0;
};

} // namespace services::ssh::registry
