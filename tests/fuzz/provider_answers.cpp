// A provider's whole answer body, read by each provider's decoder: the chat-completions form
// (OpenAI, OpenRouter, the OpenAI-compatible servers), Anthropic's Messages answer and Gemini's
// generateContent answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/ai/providers/anthropic_answer.h"
#include "services/ai/providers/chat_completions_answer.h"
#include "services/ai/providers/gemini_answer.h"

namespace providers = services::ai::providers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)providers::chat_completions::read_answer(body);
    (void)providers::anthropic::read_answer(body);
    (void)providers::gemini::parse_stream_deltas(body);
    return 0;
}
