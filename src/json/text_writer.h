// Writing JSON text straight into a buffer, without building a tree: for payloads written on hot
// paths (terminal output events). The text is the same as json::write gives for the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Appends the text as a JSON string: quotes, the escapes json::write uses ("\"", "\\", "\b",
// "\f", "\n", "\r", "\t", other control characters as "\u00xx"), everything else as it is.
// Bytes that are not UTF-8 are replaced by U+FFFD first, as json::write does.
void append_string(std::string& out, std::string_view text);

inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append_null(std::string& out) { out += "null"; }
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// The text as a JSON string, or null when there is none (an optional std::string converts).
inline void append_optional_string(std::string& out, std::optional<std::string_view> text) {
    if (text)
        append_string(out, *text);
    else
        append_null(out);
}

// The texts as a JSON array of strings.
inline void append_string_array(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_string(out, texts[i]);
    }
    out.push_back(']');
}

} // namespace json
