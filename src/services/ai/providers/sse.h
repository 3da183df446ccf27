// The decoder of server-sent events for streamed answers: "data:" lines in, payload texts out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::providers::sse {

// One decoder per streamed call. It keeps only the bytes after the last line feed; a last line that
// never gets its line feed is never delivered.
class SseDecoder {
public:
    // The longest unterminated line kept; push reports a longer one as a failure.
    static constexpr std::size_t max_line_bytes = std::size_t{16} << 20;

    // The payloads these bytes complete, in order: each "data:" line's text after the colon, as
    // UTF-8 (invalid sequences replaced), leading white space removed, a trailing carriage return
    // dropped. Empty lines and every other field are skipped; lines of one event are not joined.
    std::vector<std::string> push(std::string_view bytes);

    // True once an unterminated line has grown past max_line_bytes (its bytes are dropped).
    bool overflowed() const { return m_overflowed; }

private:
    std::string m_buffer;
    bool m_overflowed = false;
};

} // namespace services::ai::providers::sse
