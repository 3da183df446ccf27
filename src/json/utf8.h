// UTF-8: checking text, turning raw bytes (command output, file names) into UTF-8 text, and taking
// text apart into characters and lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): the test every text that leaves the program as a string must pass.
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 text: each maximal invalid subsequence (a byte that cannot start a
// character, or the start of a character cut short by a bad or missing byte) becomes one U+FFFD;
// valid text comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// The first `limit` characters of UTF-8 text (a character is a lead byte and its continuation
// bytes), or the whole text when it has no more.
std::string_view first_characters(std::string_view text, std::size_t limit);

// Characters of UTF-8 text: the bytes that do not continue a sequence.
std::size_t character_count(std::string_view text);

// The longest prefix of at most `limit` bytes that ends on a character boundary (a continuation
// byte at the cut moves it back to the start of its character).
std::string_view first_bytes(std::string_view text, std::size_t limit);

// Appends the code point's UTF-8 bytes (one to four; the caller passes a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The lines of the text, split at line feeds, each without a carriage return before its feed; a
// text ending in a line feed has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace json
