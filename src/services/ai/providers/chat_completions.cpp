// The chat-completions wire records and the two calls.
#include "services/ai/providers/chat_completions.h"

#include <memory>
#include <utility>

#include "net/status.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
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
    static constexpr auto fields = std::tuple{json::field("content", &wire::CompletionMessage::content)};
};
template <> struct json::Codec<wire::CompletionChoice> : json::RecordCodec<wire::CompletionChoice> {
    static constexpr std::string_view record_name = "ChatChoice";
    static constexpr auto fields = std::tuple{json::field("message", &wire::CompletionChoice::message)};
};
template <> struct json::Codec<wire::CompletionAnswer> : json::RecordCodec<wire::CompletionAnswer> {
    static constexpr std::string_view record_name = "ChatBodyResp";
    static constexpr auto fields = std::tuple{json::field("choices", &wire::CompletionAnswer::choices)};
};
template <> struct json::Codec<wire::CompletionDelta> : json::RecordCodec<wire::CompletionDelta> {
    static constexpr std::string_view record_name = "StreamDelta";
    static constexpr auto fields = std::tuple{json::optional_field("content", &wire::CompletionDelta::content)};
};
template <> struct json::Codec<wire::CompletionDeltaChoice> : json::RecordCodec<wire::CompletionDeltaChoice> {
    static constexpr std::string_view record_name = "StreamChoice";
    static constexpr auto fields = std::tuple{json::field("delta", &wire::CompletionDeltaChoice::delta)};
};
template <> struct json::Codec<wire::CompletionEvent> : json::RecordCodec<wire::CompletionEvent> {
    static constexpr std::string_view record_name = "StreamChunk";
    static constexpr auto fields = std::tuple{json::field("choices", &wire::CompletionEvent::choices)};
};

namespace services::ai::providers::chat_completions {

namespace {

json::Record completion_message(std::string_view role, std::string_view content) {
    json::Record message = json::Record::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

std::string_view completion_role(Role role) {
    switch (role) {
    case Role::User:
        return "user";
    case Role::Assistant:
        return "assistant";
    }
    return "user";
}

bool completion_success(long status) {
    return status >= 200 && status <= 299;
}

AppError completion_status_error(std::string_view returned, long status, std::string_view body) {
    return AppError::setup(std::string(returned) + net::status_text(status) + ": " +
                           http_error::truncate_body(body, http_error::error_body_max_bytes));
}

// What the transfer thread and the awaiting call share during one stream.
struct CompletionStream {
    OnChunk on_chunk;
    Choices choices = Choices::FirstWithContent;
    std::string answer;
    bool ended = false;
};

} // namespace

std::string request_body(std::string_view model, const ProviderRequest& request, bool with_temperature, bool stream) {
    json::Record body = json::Record::object();
    body["model"] = model;
    body["messages"] = json::Record::array();
    body["messages"].push_back(completion_message("system", request.system_instruction));
    for (const ProviderMessage& message : request.messages)
        body["messages"].push_back(completion_message(completion_role(message.role), message.text));
    if (with_temperature)
        body["temperature"] = 0.2;
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

net::Request post_request(std::string url, std::string body, const std::optional<std::string>& key, KeySent how) {
    net::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    if (key)
        send_key(request, how, *key);
    request.body = std::move(body);
    return request;
}

std::expected<std::string, std::string> read_answer(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(std::move(parsed.error().message));
    auto answer = json::decode<CompletionAnswer>(*parsed);
    if (!answer)
        return std::unexpected(std::move(answer.error().message));
    if (answer->choices.empty())
        return std::string();
    return std::move(answer->choices.front().message.content);
}

std::vector<std::string> stream_deltas(std::string_view payload, Choices choices) {
    auto parsed = json::parse(payload);
    if (!parsed)
        return {};
    auto event = json::decode<CompletionEvent>(*parsed);
    if (!event)
        return {};
    std::vector<std::string> deltas;
    for (auto& choice : event->choices) {
        if (!choice.delta.content)
            continue;
        if (!choice.delta.content->empty())
            deltas.push_back(std::move(*choice.delta.content));
        if (choices == Choices::FirstWithContent)
            break;
    }
    return deltas;
}

runtime::Task<Result<ProviderReply>> call_whole(const Endpoints& endpoints, net::Request request, std::string model,
                                                Words words, std::stop_token stop) {
    auto answer = co_await send_whole(endpoints, std::move(request), words.request_failed, words.read_failed, stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!completion_success(answer->status))
        co_return std::unexpected(completion_status_error(words.returned, answer->status, answer->body));
    auto text = read_answer(answer->body);
    if (!text)
        co_return std::unexpected(AppError::setup(std::string(words.read_failed) + text.error()));
    co_return ProviderReply{std::move(*text), std::move(model)};
}

runtime::Task<Result<ProviderReply>> call_streamed(const Endpoints& endpoints, net::Request request, std::string model,
                                                   Choices choices, OnChunk on_chunk, Words words,
                                                   std::stop_token stop) {
    auto state = std::make_shared<CompletionStream>();
    state->on_chunk = std::move(on_chunk);
    state->choices = choices;
    auto on_payload = [state](std::string payload) {
        if (payload == "[DONE]") {
            state->ended = true;
            (*state->on_chunk)(ProviderChunk{{}, true});
            return StreamFlow::Stop;
        }
        for (std::string& delta : stream_deltas(payload, state->choices)) {
            state->answer += delta;
            (*state->on_chunk)(ProviderChunk{std::move(delta), false});
        }
        return StreamFlow::Continue;
    };
    auto answer = co_await send_streamed(endpoints, std::move(request), std::move(on_payload), words.request_failed,
                                         words.read_failed, stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!completion_success(answer->status))
        co_return std::unexpected(completion_status_error(words.returned, answer->status, answer->error_body));
    if (!state->ended)
        (*state->on_chunk)(ProviderChunk{{}, true});
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

} // namespace services::ai::providers::chat_completions
