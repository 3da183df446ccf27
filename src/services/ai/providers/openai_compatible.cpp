// The OpenAI-compatible provider: the chat-completions wire without temperature, an optional key,
// every choice of a streamed event delivered.
#include "services/ai/providers/openai_compatible.h"

#include <array>
#include <utility>

#include "json/json.h"
#include "net/status.h"
#include "services/ai/keyring_secrets.h"
#include "services/ai/model.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/providers/instructions.h"
#include "services/ai/providers/openai.h"
#include "storage/models/common.h"

namespace services::ai::providers::openai_compatible {

namespace {

struct CompatibleReplyMessage {
    std::string content;
};
struct CompatibleReplyChoice {
    CompatibleReplyMessage message;
};
struct CompatibleReply {
    std::vector<CompatibleReplyChoice> choices;
};
struct CompatibleStreamDelta {
    std::optional<std::string> content;
};
struct CompatibleStreamChoice {
    CompatibleStreamDelta delta;
};
struct CompatibleStreamChunk {
    std::vector<CompatibleStreamChoice> choices;
};

} // namespace

} // namespace services::ai::providers::openai_compatible

namespace oac = services::ai::providers::openai_compatible;

template <>
struct json::Codec<oac::CompatibleReplyMessage> : json::RecordCodec<oac::CompatibleReplyMessage> {
    static constexpr std::string_view record_name = "ChatChoiceMessage";
    static constexpr auto fields = std::tuple{json::field("content", &oac::CompatibleReplyMessage::content)};
};
template <>
struct json::Codec<oac::CompatibleReplyChoice> : json::RecordCodec<oac::CompatibleReplyChoice> {
    static constexpr std::string_view record_name = "ChatChoice";
    static constexpr auto fields = std::tuple{json::field("message", &oac::CompatibleReplyChoice::message)};
};
template <>
struct json::Codec<oac::CompatibleReply> : json::RecordCodec<oac::CompatibleReply> {
    static constexpr std::string_view record_name = "ChatBodyResp";
    static constexpr auto fields = std::tuple{json::field("choices", &oac::CompatibleReply::choices)};
};
template <>
struct json::Codec<oac::CompatibleStreamDelta> : json::RecordCodec<oac::CompatibleStreamDelta> {
    static constexpr std::string_view record_name = "StreamDelta";
    static constexpr auto fields =
        std::tuple{json::optional_field("content", &oac::CompatibleStreamDelta::content)};
};
template <>
struct json::Codec<oac::CompatibleStreamChoice> : json::RecordCodec<oac::CompatibleStreamChoice> {
    static constexpr std::string_view record_name = "StreamChoice";
    static constexpr auto fields = std::tuple{json::field("delta", &oac::CompatibleStreamChoice::delta)};
};
template <>
struct json::Codec<oac::CompatibleStreamChunk> : json::RecordCodec<oac::CompatibleStreamChunk> {
    static constexpr std::string_view record_name = "StreamChunk";
    static constexpr auto fields =
        std::tuple{json::defaulted_field("choices", &oac::CompatibleStreamChunk::choices)};
};

namespace services::ai::providers::openai_compatible {

namespace {

constexpr std::array<std::string_view, 1> compatible_models{"local"};

json::Record compatible_message(std::string_view role, std::string_view content) {
    json::Record message = json::Record::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

std::string compatible_user_content(const model::ChatRequest& request) {
    if (!request.host && !request.selection && !request.recent_output)
        return request.user_message;
    return openai::compose_user_prompt(request);
}

std::string compatible_body(const model::ChatRequest& request, const std::string& model, bool stream) {
    json::Record body = json::Record::object();
    body["model"] = model;
    body["messages"] = json::Record::array();
    body["messages"].push_back(compatible_message("system", system_instruction_for(request)));
    body["messages"].push_back(compatible_message("user", compatible_user_content(request)));
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

std::string compatible_address(std::string_view base_url) {
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + "/chat/completions";
}

bool compatible_success(long status) {
    return status >= 200 && status <= 299;
}

AppError compatible_status_error(std::string_view opening, long status, std::string_view body) {
    return AppError::setup(std::string(opening) + net::status_text(status) + ": " +
                           openai::truncate(body, http_error::error_body_max_bytes));
}

// What the transfer thread and the awaiting call share during one stream.
struct CompatibleStreamState {
    OnChunk on_chunk;
    std::string answer;
    bool ended = false;
};

// Every non-empty content of the payload's choices, in order; nothing for a payload that is not
// the expected JSON.
std::vector<std::string> compatible_deltas(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed)
        return {};
    auto chunk = json::decode<CompatibleStreamChunk>(*parsed);
    if (!chunk)
        return {};
    std::vector<std::string> deltas;
    for (auto& choice : chunk->choices) {
        if (choice.delta.content && !choice.delta.content->empty())
            deltas.push_back(std::move(*choice.delta.content));
    }
    return deltas;
}

} // namespace

OpenAiCompatibleProvider::OpenAiCompatibleProvider(std::string base_url, std::string model, std::string key_name,
                                                   std::shared_ptr<keyring::KeyringService> keyring,
                                                   Endpoints endpoints)
    : m_base_url(std::move(base_url)), m_model(std::move(model)), m_key_name(std::move(key_name)),
      m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenAiCompatibleProvider::id() const {
    return ProviderId::OpenAiCompatible;
}

std::string_view OpenAiCompatibleProvider::label() const {
    return "OpenAI-compatible";
}

std::string_view OpenAiCompatibleProvider::default_model() const {
    return compatible_models.front();
}

std::span<const std::string_view> OpenAiCompatibleProvider::available_models() const {
    return compatible_models;
}

runtime::Task<Result<void>> OpenAiCompatibleProvider::ping() const {
    if (storage::models::trim(m_base_url).empty())
        co_return std::unexpected(AppError::validation("Base URL is empty."));
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenAiCompatibleProvider::chat(const model::ChatRequest& request,
                                                                    std::stop_token stop) const {
    std::string model = openai::model_for_call(request, m_model);
    net::Request http_request;
    http_request.method = "POST";
    http_request.url = compatible_address(m_base_url);
    http_request.headers.push_back({"Content-Type", "application/json"});
    http_request.body = compatible_body(request, model, false);
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    if (key)
        http_request.secret_headers.push_back({"Authorization", "Bearer " + *key});
    key.reset();

    auto answer = co_await send_whole(m_endpoints, std::move(http_request), "Local provider request failed: ",
                                      "Local response parse failed: ", stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!compatible_success(answer->status))
        co_return std::unexpected(compatible_status_error("Local provider returned ", answer->status, answer->body));
    auto parsed = json::parse(answer->body);
    if (!parsed)
        co_return std::unexpected(AppError::setup("Local response parse failed: " + parsed.error().message));
    auto reply = json::decode<CompatibleReply>(*parsed);
    if (!reply)
        co_return std::unexpected(AppError::setup("Local response parse failed: " + reply.error().message));
    std::string text = reply->choices.empty() ? std::string() : std::move(reply->choices.front().message.content);
    co_return ProviderReply{std::move(text), std::move(model)};
}

runtime::Task<Result<ProviderReply>> OpenAiCompatibleProvider::chat_stream(const model::ChatRequest& request,
                                                                           OnChunk on_chunk,
                                                                           std::stop_token stop) const {
    std::string model = openai::model_for_call(request, m_model);
    net::Request http_request;
    http_request.method = "POST";
    http_request.url = compatible_address(m_base_url);
    http_request.headers.push_back({"Content-Type", "application/json"});
    http_request.body = compatible_body(request, model, true);
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    if (key)
        http_request.secret_headers.push_back({"Authorization", "Bearer " + *key});
    key.reset();

    auto state = std::make_shared<CompatibleStreamState>();
    state->on_chunk = std::move(on_chunk);
    auto on_payload = [state](std::string payload) {
        if (payload == "[DONE]") {
            state->ended = true;
            (*state->on_chunk)(ProviderChunk{{}, true});
            return StreamFlow::Stop;
        }
        for (std::string& delta : compatible_deltas(payload)) {
            state->answer += delta;
            (*state->on_chunk)(ProviderChunk{std::move(delta), false});
        }
        return StreamFlow::Continue;
    };
    auto answer = co_await send_streamed(m_endpoints, std::move(http_request), std::move(on_payload),
                                         "OpenAI-compatible stream request failed: ",
                                         "OpenAI-compatible stream read failed: ", stop);
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    if (!compatible_success(answer->status))
        co_return std::unexpected(compatible_status_error("OpenAI-compatible provider returned ", answer->status,
                                                          answer->error_body));
    if (!state->ended)
        (*state->on_chunk)(ProviderChunk{{}, true});
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

} // namespace services::ai::providers::openai_compatible
