// The rule for text this program hands to the system as a C string: a file's path, a program, its
// arguments and environment, a working folder, a host name.
#pragma once

#include <algorithm>
#include <string_view>

namespace runtime {

// False when the text holds a NUL byte. The system reads a C string up to its first NUL, so such
// a text would name something else than what was asked for: "notes.md\0.txt" would write
// "notes.md", "127.0.0.1\0elsewhere.invalid" would connect to 127.0.0.1. Every place that hands
// outside text to the system refuses it with this, before anything is opened, started or sent.
// (ranges::find, not string_view::find: g++ 12 misjudges the bounds of the memchr the latter
// inlines and warns.)
constexpr bool fits_c_string(std::string_view text) {
    return std::ranges::find(text, '\0') == text.end();
}

} // namespace runtime
