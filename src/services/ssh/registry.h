// SessionRegistry: the live SSH sessions of the process by session id.
#pragma once

#include <chrono>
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
// Iteration order is the hash map's and unspecified.
class SessionRegistry {
public:
    // Replaces a handle already registered under the same id.
    void insert(model::SessionHandle handle);
    std::optional<model::SessionHandle> get(const std::string& id) const;
    std::optional<model::SessionHandle> remove(const std::string& id);
    std::vector<model::SessionInfo> list() const;

    // The exit's shutdown: queues a disconnect on every session, waits for each to reach
    // "disconnected" or "failed" until one 2-second deadline, empties the registry and gives the
    // ids of the sessions it found, in the order it handled them. Blocks the calling thread.
    std::vector<std::string> shutdown_all();

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, model::SessionHandle> m_sessions;
};

} // namespace services::ssh::registry
