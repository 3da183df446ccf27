// The list of a session's started and failed forwards, shared by its handle and its forward runtime.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/port_forward/model.h"

namespace services::port_forward::runtime {

// One entry per forward id. JSON keys: forwardId, label, kind, bindHost, bindPort, targetHost,
// targetPort, status, error. An "active" entry carries the target after the defaults and no
// error; a "failed" one the saved forward's own target and the error's message.
struct ActivePortForward {
    std::string forward_id;
    std::string label;
    PortForwardKind kind = PortForwardKind::Local;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;
    std::optional<std::uint16_t> target_port;
    // "active" or "failed".
    std::string status;
    std::optional<std::string> error;

    bool operator==(const ActivePortForward&) const = default;
};

// Thread-safe; the lock is held only while entries are copied in or out.
class ActiveForwards {
public:
    // Replaces the entry of the same forward id in place, or appends it.
    void upsert(ActivePortForward entry);
    // Removes every entry of the forward id.
    void remove(const std::string& forward_id);
    // Removes the entry of the forward id when it says "active".
    void remove_active(const std::string& forward_id);
    std::vector<ActivePortForward> snapshot() const;

private:
    mutable std::mutex m_mutex;
    std::vector<ActivePortForward> m_entries;
};

} // namespace services::port_forward::runtime
