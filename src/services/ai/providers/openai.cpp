// The OpenAI provider: one system instruction and the user's message per request, the answer
// whole or as server-sent events.
#include "services/ai/providers/openai.h"

#include <array>
#include <utility>

#include "json/json.h"
#include "net/status.h"
#include "services/ai/keyring_secrets.h"
#include "services/ai/model.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/providers/instructions.h"
#include "storage/models/common.h"

namespace services::ai::providers::openai {

namespace {

struct OpenAiReplyMessage {
    std::string content;
};
struct OpenAiReplyChoice {
    OpenAiReplyMessage message;
};
struct OpenAiReply {
    std::vector<OpenAiReplyChoice> choices;
};
struct OpenAiStreamDelta {
    std::optional<std::string> content;
};
struct OpenAiStreamChoice {
    OpenAiStreamDelta delta;
};
struct OpenAiStreamChunk {
    std::vector<OpenAiStreamChoice> choices;
};

} // namespace

} // namespace services::ai::providers::openai

namespace oa = services::ai::providers::openai;

template <>
struct json::Codec<oa::OpenAiReplyMessage> : json::RecordCodec<oa::OpenAiReplyMessage> {
    static constexpr std::string_view record_name = "ChatChoiceMessage";
    static constexpr auto fields = std::tuple{json::field("content", &oa::OpenAiReplyMessage::content)};
};
template <>
struct json::Codec<oa::OpenAiReplyChoice> : json::RecordCodec<oa::OpenAiReplyChoice> {
    static constexpr std::string_view record_name = "ChatChoice";
    static constexpr auto fields = std::tuple{json::field("message", &oa::OpenAiReplyChoice::message)};
};
template <>
struct json::Codec<oa::OpenAiReply> : json::RecordCodec<oa::OpenAiReply> {
    static constexpr std::string_view record_name = "ChatBodyResp";
    static constexpr auto fields = std::tuple{json::field("choices", &oa::OpenAiReply::choices)};
};
template <>
struct json::Codec<oa::OpenAiStreamDelta> : json::RecordCodec<oa::OpenAiStreamDelta> {
    static constexpr std::string_view record_name = "StreamDelta";
    static constexpr auto fields = std::tuple{json::optional_field("content", &oa::OpenAiStreamDelta::content)};
};
template <>
struct json::Codec<oa::OpenAiStreamChoice> : json::RecordCodec<oa::OpenAiStreamChoice> {
    static constexpr std::string_view record_name = "StreamChoice";
    static constexpr auto fields = std::tuple{json::field("delta", &oa::OpenAiStreamChoice::delta)};
};
template <>
struct json::Codec<oa::OpenAiStreamChunk> : json::RecordCodec<oa::OpenAiStreamChunk> {
    static constexpr std::string_view record_name = "StreamChunk";
    static constexpr auto fields = std::tuple{json::field("choices", &oa::OpenAiStreamChunk::choices)};
};

namespace services::ai::providers::openai {

namespace {

constexpr std::string_view openai_key_name = "openai";
constexpr std::array<std::string_view, 4> openai_models{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "o4-mini"};

json::Record openai_message(std::string_view role, std::string_view content) {
    json::Record message = json::Record::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

std::string openai_body(const model::ChatRequest& request, const std::string& model, bool stream) {
    json::Record body = json::Record::object();
    body["model"] = model;
    body["messages"] = json::Record::array();
    body["messages"].push_back(openai_message("system", system_instruction_for(request)));
    body["messages"].push_back(openai_message("user", request.user_message));
    body["temperature"] = 0.2;
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

net::Request openai_request(const Endpoints& endpoints, const std::string& key, std::string body) {
    net::Request request;
    request.method = "POST";
    request.url = endpoints.openai_base + "/v1/chat/completions";
    request.headers.push_back({"Content-Type", "application/json"});
    request.secret_headers.push_back({"Authorization", "Bearer " + key});
    request.body = std::move(body);
    return request;
}

AppError openai_status_error(long status, std::string_view body) {
    return AppError::setup("OpenAI returned " + net::status_text(status) + ": " +
                           truncate(body, http_error::error_body_max_bytes));
}

bool openai_success(long status) {
    return status >= 200 && status <= 299;
}

// What the transfer thread and the awaiting call share during one stream.
struct OpenAiStreamState {
    OnChunk on_chunk;
    std::string answer;
    bool ended = false;
};

} // namespace

OpenAiProvider::OpenAiProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                               Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenAiProvider::id() const {
    return ProviderId::OpenAi;
}

std::string_view OpenAiProvider::label() const {
    return "OpenAI";
}

std::string_view OpenAiProvider::default_model() const {
    return openai_models.front();
}

std::span<const std::string_view> OpenAiProvider::available_models() const {
    return openai_models;
}

runtime::Task<Result<void>> OpenAiProvider::ping() const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openai_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("Add an OpenAI API key in AI Settings."));
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenAiProvider::chat(const model::ChatRequest& request,
                                                          std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openai_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("OpenAI API key is not configured."));
    std::string model = model_for_call(request, m_model);
    net::Request http_request = openai_request(m_endpoints, *key, openai_body(request, model, false));
    key.reset();
    auto answer = co_await send_whole(m_endpoints, std::move(http_request), "OpenAI request failed: ",
                                      "OpenAI response parse failed: ", stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!openai_success(answer->status))
        co_return std::unexpected(openai_status_error(answer->status, answer->body));
    auto parsed = json::parse(answer->body);
    if (!parsed)
        co_return std::unexpected(AppError::setup("OpenAI response parse failed: " + parsed.error().message));
    auto reply = json::decode<OpenAiReply>(*parsed);
    if (!reply)
        co_return std::unexpected(AppError::setup("OpenAI response parse failed: " + reply.error().message));
    std::string text = reply->choices.empty() ? std::string() : std::move(reply->choices.front().message.content);
    co_return ProviderReply{std::move(text), std::move(model)};
}

runtime::Task<Result<ProviderReply>> OpenAiProvider::chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                                 std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openai_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("OpenAI API key is not configured."));
    std::string model = model_for_call(request, m_model);
    net::Request http_request = openai_request(m_endpoints, *key, openai_body(request, model, true));
    key.reset();

    auto state = std::make_shared<OpenAiStreamState>();
    state->on_chunk = std::move(on_chunk);
    auto on_payload = [state](std::string payload) {
        if (payload == "[DONE]") {
            state->ended = true;
            (*state->on_chunk)(ProviderChunk{{}, true});
            return StreamFlow::Stop;
        }
        if (auto delta = parse_stream_delta(payload)) {
            state->answer += *delta;
            (*state->on_chunk)(ProviderChunk{std::move(*delta), false});
        }
        return StreamFlow::Continue;
    };
    auto answer = co_await send_streamed(m_endpoints, std::move(http_request), std::move(on_payload),
                                         "OpenAI request failed: ", "OpenAI stream read failed: ", stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!openai_success(answer->status))
        co_return std::unexpected(openai_status_error(answer->status, answer->error_body));
    if (!state->ended)
        (*state->on_chunk)(ProviderChunk{{}, true});
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

std::optional<std::string> parse_stream_delta(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed)
        return std::nullopt;
    auto chunk = json::decode<OpenAiStreamChunk>(*parsed);
    if (!chunk)
        return std::nullopt;
    for (auto& choice : chunk->choices) {
        if (!choice.delta.content)
            continue;
        if (choice.delta.content->empty())
            return std::nullopt;
        return std::move(*choice.delta.content);
    }
    return std::nullopt;
}

std::string truncate(std::string_view text, std::size_t max_bytes) {
    return http_error::truncate_body(text, max_bytes);
}

std::string model_for_call(const model::ChatRequest& request, std::string_view provider_model) {
    if (request.model && !storage::models::trim(*request.model).empty())
        return *request.model;
    return std::string(provider_model);
}

} // namespace services::ai::providers::openai
