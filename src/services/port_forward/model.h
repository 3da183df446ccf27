// The saved port forward as the rest of the program sees it, and what the page sends to make one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"

namespace services::port_forward {

// Declaration order is the wire order; the texts are "local", "remote" and "dynamic".
enum class PortForwardKind { Local, Remote, Dynamic };

std::string_view kind_name(PortForwardKind kind);

// The table's reader: an exact, case-sensitive match, else VALIDATION
// "Port forward kind must be local, remote, or dynamic.".
Result<PortForwardKind> parse_kind(std::string_view text);

// One saved forward. JSON keys: id, hostId, label, kind, bindHost, bindPort, targetHost,
// targetPort, enabled, createdAt, updatedAt (every key, in this order).
struct PortForward {
    std::string id;
    std::string host_id;
    std::string label;
    PortForwardKind kind = PortForwardKind::Local;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;
    std::optional<std::uint16_t> target_port;
    bool enabled = false;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const PortForward&) const = default;
};

// The create/update input. Absent bindHost is "127.0.0.1"; absent enabled is false.
struct PortForwardInput {
    std::string host_id;
    std::string label;
    PortForwardKind kind = PortForwardKind::Local;
    std::string bind_host = "127.0.0.1";
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;
    std::optional<std::uint16_t> target_port;
    bool enabled = false;
};

} // namespace services::port_forward
