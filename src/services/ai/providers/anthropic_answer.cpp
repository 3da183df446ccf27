// Reading the Anthropic Messages API's answers: a whole answer's body and one streamed event.
#include "services/ai/providers/anthropic_answer.h"

#include <utility>
#include <vector>

#include "json/json.h"

namespace services::ai::providers::anthropic {

namespace {

// One element of "content" in a whole answer: blocks of every kind count, one without "text" adds
// nothing.
struct MessageBlock {
    std::string text;
};

struct MessageResponse {
    std::vector<MessageBlock> content;
};

// The text is optional so that a delta carrying other data still decodes; parse_stream_event then
// drops it.
struct AnthropicStreamDelta {
    std::optional<std::string> text;
};

// The data of one streamed event.
struct AnthropicStreamEvent {
    std::string type;
    // Absent for events that carry no delta. The parser must test this before it looks at the text
    // inside.
    std::optional<AnthropicStreamDelta> delta;
};

} // namespace

} // namespace services::ai::providers::anthropic

namespace anthropic_wire = services::ai::providers::anthropic;

template <> struct json::Codec<anthropic_wire::MessageBlock> : json::RecordCodec<anthropic_wire::MessageBlock> {
    static constexpr std::string_view record_name = "MessageBlock";
    // Defaulted instead of required, so one block without "text" leaves an empty string and does
    // not fail the whole answer.
    static constexpr auto fields = std::tuple{json::defaulted_field("text", &anthropic_wire::MessageBlock::text)};
};

template <> struct json::Codec<anthropic_wire::MessageResponse> : json::RecordCodec<anthropic_wire::MessageResponse> {
    static constexpr std::string_view record_name = "MessageResponse";
    // Required, so a JSON body without "content" is reported as a read failure. An empty array
    // still decodes and gives an empty answer.
    static constexpr auto fields = std::tuple{json::field("content", &anthropic_wire::MessageResponse::content)};
};

template <>
struct json::Codec<anthropic_wire::AnthropicStreamDelta> : json::RecordCodec<anthropic_wire::AnthropicStreamDelta> {
    static constexpr std::string_view record_name = "AnthropicStreamDelta";
    static constexpr auto fields =
        std::tuple{json::optional_field("text", &anthropic_wire::AnthropicStreamDelta::text)};
};

template <>
struct json::Codec<anthropic_wire::AnthropicStreamEvent> : json::RecordCodec<anthropic_wire::AnthropicStreamEvent> {
    static constexpr std::string_view record_name = "AnthropicStreamEvent";
    // Only "type" is required. If "delta" were too, a bare {"type":"message_stop"} would fail to
    // decode and the end of the answer would be missed.
    static constexpr auto fields = std::tuple{
        json::field("type", &anthropic_wire::AnthropicStreamEvent::type),
        json::optional_field("delta", &anthropic_wire::AnthropicStreamEvent::delta),
    };
};

namespace services::ai::providers::anthropic {

// Fails at either of two steps, broken JSON or JSON of the wrong shape, and passes on that step's
// message. The message may quote the body, so the caller has to redact it before showing it.
std::expected<std::string, std::string> read_answer(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(std::move(parsed).error().message);
    auto decoded = json::decode<MessageResponse>(*parsed);
    if (!decoded)
        return std::unexpected(std::move(decoded).error().message);
    std::string text;
    // Joined in order with no separator: blocks "Hel", "" and "lo" give "Hello".
    for (const MessageBlock& block : decoded->content)
        text += block.text;
    return text;
}

std::optional<StreamEvent> parse_stream_event(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed)
        return std::nullopt;
    auto event = json::decode<AnthropicStreamEvent>(*parsed);
    if (!event)
        return std::nullopt;
    // Tested before the delta, since the end event is recognised by its type alone.
    if (event->type == "message_stop")
        return StreamEvent{true, ""};
    // The order matters: each test guards the dereference in the next one. A content_block_delta
    // whose delta has no text stops at the third test and gives none.
    if (event->type != "content_block_delta" || !event->delta || !event->delta->text || event->delta->text->empty())
        return std::nullopt;
    return StreamEvent{false, std::move(*event->delta->text)};
}

} // namespace services::ai::providers::anthropic
