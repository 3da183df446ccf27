// decode_terminal_input: the "base64:" prefix rule of terminal input.
#include "commands/terminal_input.h"

#include <cstdint>

namespace commands {

namespace {

constexpr std::string_view base64_prefix = "base64:";

// The 6-bit value of a standard Base64 character, or -1 for anything else ("=" included).
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string decode_terminal_input(std::string_view data) {
    if (!data.starts_with(base64_prefix))
        return std::string(data);
    std::string bytes;
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : data.substr(base64_prefix.size())) {
        const int value = base64_value(c);
        if (value < 0)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    return bytes;
}

} // namespace commands
