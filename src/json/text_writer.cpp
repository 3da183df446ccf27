// The buffer writer's string escaping and numbers.
#include "json/text_writer.h"

#include <charconv>

#include "json/utf8.h"

namespace json {

namespace {

// Appends strings and integers as JSON text to a buffer the caller owns. append_string first makes
// sure the bytes are valid UTF-8, then append_escaped adds the quotes and escapes; both integer
// functions share one template.
constexpr char hex_digits[] = "0123456789abcdef";

// True for the bytes that cannot be copied as they are.
constexpr bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// Plain bytes are copied in runs, with run_start marking the first byte not yet written. Bytes
// from 0x80 up need no escape, so multi-byte characters stay whole.
void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte))
            continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex_digits[byte >> 4]);
            out.push_back(hex_digits[byte & 0x0f]);
        }
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

template <class T>
void append_number(std::string& out, T value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room here.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, written.ptr);
}

} // namespace

void append_string(std::string& out, std::string_view text) {
    if (is_valid_utf8(text))
        return append_escaped(out, text);
    append_escaped(out, to_utf8_lossy(text));
}

void append_integer(std::string& out, std::int64_t value) { append_number(out, value); }

void append_unsigned(std::string& out, std::uint64_t value) { append_number(out, value); }

} // namespace json
