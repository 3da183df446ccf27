// SseDecoder.
#include "services/ai/providers/sse.h"

#include "json/utf8.h"
#include "storage/models/common.h"

namespace services::ai::providers::sse {

std::vector<std::string> SseDecoder::push(std::string_view bytes) {
    std::vector<std::string> payloads;
    if (m_overflowed)
        return payloads;
    // The bytes kept from earlier pushes hold no line feed: only the new ones are searched, so a
    // long line arriving in many small pieces costs its length once, not once per piece.
    std::size_t search_from = m_buffer.size();
    m_buffer.append(bytes);
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t end = m_buffer.find('\n', search_from);
        if (end == std::string::npos)
            break;
        std::string_view line(m_buffer.data() + consumed, end - consumed);
        consumed = end + 1;
        search_from = consumed;
        if (line.empty())
            continue;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        constexpr std::string_view data_field = "data:";
        if (line.size() < data_field.size() || !line.starts_with(data_field))
            continue;
        const std::string text = json::to_utf8_lossy(line.substr(data_field.size()));
        // Leading Unicode white space only; what trails the text stays.
        const std::string_view trimmed = storage::models::trim(text);
        const std::size_t leading = trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data());
        payloads.push_back(text.substr(leading));
    }
    m_buffer.erase(0, consumed);
    if (m_buffer.size() > max_line_bytes) {
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        m_overflowed = true;
    }
    return payloads;
}

} // namespace services::ai::providers::sse
