/*
 * Collects the bytes of one stream in two buffers, one kept up to the cap and one pending until a
 * batch goes out, and masks the text of both on its way out.
 */
#include "services/deploy/output_batcher.h"

#include <algorithm>
#include <utility>

#include "json/utf8.h"
#include "services/deploy/trust.h"

namespace services::deploy::executor {

OutputBatcher::OutputBatcher(std::string stream, OutputEmitter emitter, std::size_t cap_bytes)
    : m_stream(std::move(stream)), m_emitter(std::move(emitter)), m_cap_bytes(cap_bytes) {
    m_kept.reserve(cap_bytes);
    m_pending.reserve(unended_line_bytes);
}

void OutputBatcher::feed(std::string_view bytes) {
    if (m_truncated || bytes.empty())
        return;
    // Cannot wrap, as m_kept never grows past the cap. After an exact fill the room is 0, so the
    // next non-empty feed lands in the branch below, adds nothing and sets m_truncated.
    const std::size_t room = m_cap_bytes - m_kept.size();
    if (bytes.size() >= room) {
        // The last of this stream that is kept or shown (a feeder that cuts at the cap itself
        // hands exactly the room): nothing more follows, so no line end is waited for.
        m_kept.append(bytes.substr(0, room));
        m_pending.append(bytes.substr(0, room));
        m_truncated = bytes.size() > room;
        finish();
        return;
    }
    m_kept.append(bytes);
    m_pending.append(bytes);

    const auto now = Clock::now();
    if (m_pending.size() < batch_bytes && now - m_last_batch < batch_interval)
        return;
    const std::size_t line_end = m_pending.find_last_of("\n\r");
    std::size_t length = line_end == std::string::npos ? 0 : line_end + 1;
    // With 9000 bytes pending and the last line end at index 499, 8500 bytes would wait, more than
    // 8192, so all 9000 go out.
    if (m_pending.size() - length > unended_line_bytes)
        length = m_pending.size();
    // m_last_batch stays as it was, so the next feed looks for a line end again at once.
    if (length == 0)
        return;
    emit(length);
    m_last_batch = now;
}

void OutputBatcher::finish() {
    if (!m_pending.empty())
        emit(m_pending.size());
}

std::string OutputBatcher::kept_text() const { return trust::redact_diff(json::to_utf8_lossy(m_kept)); }

void OutputBatcher::emit(std::size_t length) {
    const std::string text = trust::redact_diff(json::to_utf8_lossy(std::string_view(m_pending).substr(0, length)));
    m_pending.erase(0, length);
    if (m_emitter && !text.empty())
        m_emitter(m_stream, text);
}

} // namespace services::deploy::executor
