// Names of session statuses and disconnect reasons.
#include "services/ssh/model.h"

namespace services::ssh::model {

// Both functions map an enum value to a string literal, so the returned view stays valid for the
// whole run. The switches have no default, which lets a compiler warn about an enumerator left
// out. The return after each covers values outside the enum.
std::string_view status_name(SessionStatus status) {
    switch (status) {
    case SessionStatus::Idle: return "idle";
    case SessionStatus::Connecting: return "connecting";
    case SessionStatus::Authenticating: return "authenticating";
    case SessionStatus::OpeningPty: return "opening_pty";
    case SessionStatus::Connected: return "connected";
    case SessionStatus::Reconnecting: return "reconnecting";
    case SessionStatus::Disconnecting: return "disconnecting";
    case SessionStatus::Disconnected: return "disconnected";
    case SessionStatus::Failed: return "failed";
    }
    return "unknown";
}

// The JSON codec for this enum spells the same names in its own table, so a renamed reason must
// change in both places.
std::string_view reason_name(DisconnectReason reason) {
    switch (reason) {
    case DisconnectReason::Network: return "network";
    case DisconnectReason::Authentication: return "authentication";
    case DisconnectReason::HostKey: return "host_key";
    case DisconnectReason::User: return "user";
    case DisconnectReason::Unknown: return "unknown";
    }
    return "unknown";
}

} // namespace services::ssh::model
