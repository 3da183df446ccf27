// Reading the chat-completions wire (OpenAI, OpenRouter and the OpenAI-compatible servers): a
// whole answer's body and one streamed event. Pure functions over the text; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::providers::chat_completions {

// The first choice's content ("" without choices), or the reader's description of why the body
// is not a chat-completions answer (a choice without a message, a content that is null or absent).
std::expected<std::string, std::string> read_answer(std::string_view body);

// Which texts of a streamed event count.
enum class Choices { FirstWithContent, Every };

// The non-empty contents of the event's choices: FirstWithContent takes the first choice that has
// a content and stops there (an empty one gives nothing); Every takes each choice's. Nothing for a
// payload that is not the expected JSON.
std::vector<std::string> stream_deltas(std::string_view payload, Choices choices);

} // namespace services::ai::providers::chat_completions

namespace services::ai::providers::openai {

// The text one streamed event payload carries: the content of the first choice whose delta has
// one, when that content is not empty. None for anything else, a payload that is not the
// expected JSON included.
std::optional<std::string> parse_stream_delta(std::string_view payload);

} // namespace services::ai::providers::openai
