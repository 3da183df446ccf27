// The control-byte test of a command meant for a terminal.
#include "services/ai/safety/command_text.h"

#include <algorithm>

namespace services::ai::command_text {

bool holds_control_byte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace services::ai::command_text
