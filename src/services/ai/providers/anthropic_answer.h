// Reading the Anthropic Messages API's answers: a whole answer's body and one streamed event.
// Pure functions over the text; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace services::ai::providers::anthropic {

// The text of a whole answer (every content block's text, joined), or the reader's description of
// why the body is not a Messages answer.
std::expected<std::string, std::string> read_answer(std::string_view body);

// What one streamed event payload says: the answer's end ("message_stop"), or a piece of its text
// (a content_block_delta with a non-empty text). None for any other event, a payload that is not
// the expected JSON included.
struct StreamEvent {
    bool stop = false;
    std::string text;
};
std::optional<StreamEvent> parse_stream_event(std::string_view payload);

} // namespace services::ai::providers::anthropic
