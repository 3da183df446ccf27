// A provider's event stream: the bytes arrive in pieces (their sizes taken from the first byte),
// the server-sent-events decoder cuts them into payloads, and each payload goes to every
// provider's stream decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/ai/providers/anthropic_answer.h"
#include "services/ai/providers/chat_completions_answer.h"
#include "services/ai/providers/gemini_answer.h"
#include "services/ai/providers/sse.h"

namespace providers = services::ai::providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    providers::sse::SseDecoder decoder;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        for (const std::string& payload : decoder.push(text.substr(at, piece))) {
            (void)providers::openai::parse_stream_delta(payload);
            (void)providers::chat_completions::stream_deltas(payload, providers::chat_completions::Choices::FirstWithContent);
            (void)providers::chat_completions::stream_deltas(payload, providers::chat_completions::Choices::Every);
            (void)providers::gemini::parse_stream_deltas(payload);
            (void)providers::anthropic::parse_stream_event(payload);
        }
    }
    return 0;
}
