// The kind of a saved port forward and its text form.
#include "services/port_forward/model.h"

namespace services::port_forward {

std::string_view kind_name(PortForwardKind kind) {
    switch (kind) {
    case PortForwardKind::Local:
        return "local";
    case PortForwardKind::Remote:
        return "remote";
    case PortForwardKind::Dynamic:
        return "dynamic";
    }
    // Reached only by a value outside the three enumerators, which a cast can produce.
    return "local";
}

Result<PortForwardKind> parse_kind(std::string_view text) {
    // Matching against kind_name keeps both directions in agreement. A new kind must be added to
    // this list too, or its text is refused.
    for (auto kind : {PortForwardKind::Local, PortForwardKind::Remote, PortForwardKind::Dynamic}) {
        if (kind_name(kind) == text)
            return kind;
    }
    return std::unexpected(AppError::validation("Port forward kind must be local, remote, or dynamic."));
}

} // namespace services::port_forward
