// Turning raw bytes (command output, file names) into UTF-8 text, replacing what is not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace json {

// The bytes as UTF-8 text: each maximal invalid subsequence (a byte that cannot start a
// character, or the start of a character cut short by a bad or missing byte) becomes one U+FFFD;
// valid text comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

} // namespace json
