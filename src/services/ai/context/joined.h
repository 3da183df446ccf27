// The one text joiner of the context library (layer labels, commands, tags, lines).
#pragma once

#include <string>
#include <string_view>

namespace services::ai::context {

// The parts with the separator between them; empty for no parts.
template <class Parts> std::string joined(const Parts& parts, std::string_view separator) {
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        if (!first)
            text += separator;
        text += part;
        first = false;
    }
    return text;
}

} // namespace services::ai::context
