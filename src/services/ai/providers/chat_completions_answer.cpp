// Reading the chat-completions wire: a whole answer's body and one streamed event.
#include "services/ai/providers/chat_completions_answer.h"

#include <utility>

#include "json/json.h"

namespace services::ai::providers::chat_completions {

namespace {

struct CompletionMessage {
    std::string content;
};
struct CompletionChoice {
    CompletionMessage message;
};
struct CompletionAnswer {
    std::vector<CompletionChoice> choices;
};
struct CompletionDelta {
    // Absent and empty are kept apart on purpose: stream_deltas skips a choice without content,
    // but an empty content can end its search.
    std::optional<std::string> content;
};
struct CompletionDeltaChoice {
    CompletionDelta delta;
};
struct CompletionEvent {
    std::vector<CompletionDeltaChoice> choices;
};

} // namespace

} // namespace services::ai::providers::chat_completions

namespace wire = services::ai::providers::chat_completions;

template <> struct json::Codec<wire::CompletionMessage> : json::RecordCodec<wire::CompletionMessage> {
    static constexpr std::string_view record_name = "ChatChoiceMessage";
    // Required, unlike the streamed content below: a whole answer with a null content is reported
    // as a failure, not read as empty text.
    static constexpr auto fields = std::tuple{json::field("content", &wire::CompletionMessage::content)};
};
template <> struct json::Codec<wire::CompletionChoice> : json::RecordCodec<wire::CompletionChoice> {
    static constexpr std::string_view record_name = "ChatChoice";
    static constexpr auto fields = std::tuple{json::field("message", &wire::CompletionChoice::message)};
};
template <> struct json::Codec<wire::CompletionAnswer> : json::RecordCodec<wire::CompletionAnswer> {
    static constexpr std::string_view record_name = "ChatBodyResp";
    // The member must be present but may be empty: {"choices":[]} reads as "", while {} is an
    // error.
    static constexpr auto fields = std::tuple{json::field("choices", &wire::CompletionAnswer::choices)};
};
template <> struct json::Codec<wire::CompletionDelta> : json::RecordCodec<wire::CompletionDelta> {
    static constexpr std::string_view record_name = "StreamDelta";
    // Optional so that a delta without content does not make the whole event undecodable, which
    // would also lose the texts of its other choices.
    static constexpr auto fields = std::tuple{json::optional_field("content", &wire::CompletionDelta::content)};
};
template <> struct json::Codec<wire::CompletionDeltaChoice> : json::RecordCodec<wire::CompletionDeltaChoice> {
    static constexpr std::string_view record_name = "StreamChoice";
    static constexpr auto fields = std::tuple{json::field("delta", &wire::CompletionDeltaChoice::delta)};
};
template <> struct json::Codec<wire::CompletionEvent> : json::RecordCodec<wire::CompletionEvent> {
    static constexpr std::string_view record_name = "StreamChunk";
    // An event without "choices" fails to decode, which stream_deltas turns into no deltas, so the
    // stream simply goes on.
    static constexpr auto fields = std::tuple{json::field("choices", &wire::CompletionEvent::choices)};
};

namespace services::ai::providers::chat_completions {

std::expected<std::string, std::string> read_answer(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(std::move(parsed.error().message));
    auto answer = json::decode<CompletionAnswer>(*parsed);
    if (!answer)
        return std::unexpected(std::move(answer.error().message));
    // Guards the front() below, which is undefined on an empty vector.
    if (answer->choices.empty())
        return std::string();
    // Later choices are decoded but ignored. The explicit move avoids a copy, because a member of
    // a local object is not moved implicitly on return.
    return std::move(answer->choices.front().message.content);
}

// For choices with contents absent, "", "Hi": FirstWithContent skips the first, stops at the
// second and gives nothing, while Every gives "Hi". A decoding failure looks the same to the
// caller as an event without text.
std::vector<std::string> stream_deltas(std::string_view payload, Choices choices) {
    auto parsed = json::parse(payload);
    if (!parsed)
        return {};
    auto event = json::decode<CompletionEvent>(*parsed);
    if (!event)
        return {};
    std::vector<std::string> deltas;
    for (auto& choice : event->choices) {
        // Skipped before the break below is reached, so under FirstWithContent the search moves on
        // to the next choice.
        if (!choice.delta.content)
            continue;
        // Empty pieces are dropped here so that call_streamed never passes on an empty chunk that
        // is not the final one.
        if (!choice.delta.content->empty())
            deltas.push_back(std::move(*choice.delta.content));
        // Stands outside the emptiness test on purpose: an empty content still counts as the first
        // one found and ends the loop.
        if (choices == Choices::FirstWithContent)
            break;
    }
    return deltas;
}

} // namespace services::ai::providers::chat_completions

namespace services::ai::providers::openai {

std::optional<std::string> parse_stream_delta(std::string_view payload) {
    // FirstWithContent adds at most one delta before it breaks, so taking the front below loses
    // nothing.
    auto deltas = chat_completions::stream_deltas(payload, chat_completions::Choices::FirstWithContent);
    if (deltas.empty())
        return std::nullopt;
    return std::move(deltas.front());
}

} // namespace services::ai::providers::openai
