// The Anthropic provider: request bodies, the whole answer with its retries, and the event stream.
#include "services/ai/providers/anthropic.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "json/json.h"
#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/prompts/instructions.h"
#include "storage/models/common.h"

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

struct AnthropicStreamDelta {
    std::optional<std::string> text;
};

// The data of one streamed event.
struct AnthropicStreamEvent {
    std::string type;
    std::optional<AnthropicStreamDelta> delta;
};

} // namespace

} // namespace services::ai::providers::anthropic

namespace anthropic_wire = services::ai::providers::anthropic;

template <>
struct json::Codec<anthropic_wire::MessageBlock> : json::RecordCodec<anthropic_wire::MessageBlock> {
    static constexpr std::string_view record_name = "MessageBlock";
    static constexpr auto fields = std::tuple{json::defaulted_field("text", &anthropic_wire::MessageBlock::text)};
};

template <>
struct json::Codec<anthropic_wire::MessageResponse> : json::RecordCodec<anthropic_wire::MessageResponse> {
    static constexpr std::string_view record_name = "MessageResponse";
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
    static constexpr auto fields = std::tuple{
        json::field("type", &anthropic_wire::AnthropicStreamEvent::type),
        json::optional_field("delta", &anthropic_wire::AnthropicStreamEvent::delta),
    };
};

namespace services::ai::providers::anthropic {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view anthropic_provider_name = "anthropic";
constexpr std::string_view anthropic_label = "Anthropic";
constexpr std::string_view anthropic_version = "2023-06-01";
constexpr std::array<std::string_view, 2> anthropic_models{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest"};
// Requests of one whole-answer call, the first included.
constexpr int anthropic_max_attempts = 3;
constexpr std::chrono::milliseconds anthropic_first_retry_delay{800};

bool anthropic_retryable(long status) {
    return status == 429 || status == 502 || status == 503 || status == 529;
}

// The request's model when it holds anything besides white space (sent exactly as given), else
// the provider's.
std::string anthropic_model_for(const model::ChatRequest& request, const std::string& own_model) {
    if (request.model && !storage::models::trim(*request.model).empty())
        return *request.model;
    return own_model;
}

// The body of a whole or streamed request, keys in the order the API documents them.
std::string anthropic_body(const model::ChatRequest& request, const std::string& model, bool stream) {
    json::Record message = json::Record::object();
    message["role"] = "user";
    message["content"] = request.user_message;
    json::Record body = json::Record::object();
    body["model"] = model;
    body["max_tokens"] = request.generate_kind == "quick_command" ? 256u : 1024u;
    body["system"] = std::string(system_instruction_for(request));
    body["messages"] = json::Record::array({std::move(message)});
    if (stream)
        body["stream"] = true;
    return json::write(body);
}

net::Request anthropic_request(const Endpoints& endpoints, const std::string& key, std::string body) {
    net::Request request;
    request.method = "POST";
    request.url = endpoints.anthropic_base + "/v1/messages";
    request.headers = {{"Content-Type", "application/json"}, {"anthropic-version", std::string(anthropic_version)}};
    // Kept to the API's own origin whatever answers.
    request.secret_headers = {{"x-api-key", key}};
    request.body = std::move(body);
    return request;
}

// The wait before attempt + 1: 800 ms doubled for every attempt made before. False when the stop
// signal ended it first.
runtime::Task<bool> anthropic_sleep_before_retry(int attempt, std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + anthropic_first_retry_delay * (1 << attempt);
    // Short slices, so that a stop is seen promptly without tying a timer to the stop signal.
    constexpr auto slice = 20ms;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        if (stop.stop_requested())
            co_return false;
        const auto left = until - now;
        const bool slept = co_await runtime::sleep_for(left < slice ? left : slice);
        if (!slept)
            co_return false;
    }
    co_return !stop.stop_requested();
}

AppError anthropic_cancelled() {
    return AppError::cancelled("The request was cancelled.");
}

// What a stream has given so far, shared with the transfer's callback (which runs one call at a
// time and never after the transfer has ended, so nothing is locked).
struct AnthropicStreamState {
    std::string answer;
    bool stopped_by_message_stop = false;
};

} // namespace

std::expected<std::string, std::string> read_answer(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(std::move(parsed).error().message);
    auto decoded = json::decode<MessageResponse>(*parsed);
    if (!decoded)
        return std::unexpected(std::move(decoded).error().message);
    std::string text;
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
    if (event->type == "message_stop")
        return StreamEvent{true, ""};
    if (event->type != "content_block_delta" || !event->delta || !event->delta->text || event->delta->text->empty())
        return std::nullopt;
    return StreamEvent{false, std::move(*event->delta->text)};
}

AnthropicProvider::AnthropicProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                                     Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

std::span<const std::string_view> AnthropicProvider::available_models() const {
    return anthropic_models;
}

runtime::Task<Result<void>> AnthropicProvider::ping() const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(anthropic_provider_name));
    if (!key)
        co_return std::unexpected(AppError::validation("Add an Anthropic API key in AI Settings."));
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> AnthropicProvider::chat(const model::ChatRequest& request,
                                                             std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(anthropic_provider_name));
    if (!key)
        co_return std::unexpected(AppError::validation("Anthropic API key is not configured."));
    std::string model = anthropic_model_for(request, m_model);
    const net::Request prepared = anthropic_request(m_endpoints, *key, anthropic_body(request, model, false));

    for (int attempt = 0;; ++attempt) {
        net::Request sent = prepared;
        auto answered = co_await send_whole(m_endpoints, std::move(sent), "Anthropic request failed: ",
                                            "Anthropic response parse failed: ", stop);
        WholeAnswer answer = CO_TRY(std::move(answered));
        if (answer.status >= 200 && answer.status <= 299) {
            auto text = read_answer(answer.body);
            if (!text)
                co_return std::unexpected(AppError::setup("Anthropic response parse failed: " + text.error()));
            co_return ProviderReply{std::move(*text), std::move(model)};
        }
        // A failed body read left the body empty; the status alone then decides.
        if (anthropic_retryable(answer.status) && attempt + 1 < anthropic_max_attempts) {
            const bool waited = co_await anthropic_sleep_before_retry(attempt, stop);
            if (!waited)
                co_return std::unexpected(anthropic_cancelled());
            continue;
        }
        co_return std::unexpected(http_error::provider_http_error(anthropic_label, answer.status, answer.body));
    }
}

runtime::Task<Result<ProviderReply>> AnthropicProvider::chat_stream(const model::ChatRequest& request,
                                                                    OnChunk on_chunk, std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(anthropic_provider_name));
    if (!key)
        co_return std::unexpected(AppError::validation("Anthropic API key is not configured."));
    std::string model = anthropic_model_for(request, m_model);
    net::Request sent = anthropic_request(m_endpoints, *key, anthropic_body(request, model, true));

    auto state = std::make_shared<AnthropicStreamState>();
    std::function<StreamFlow(std::string)> on_payload = [state, on_chunk](std::string payload) {
        auto event = parse_stream_event(payload);
        if (!event)
            return StreamFlow::Continue;
        if (event->stop) {
            state->stopped_by_message_stop = true;
            (*on_chunk)(ProviderChunk{"", true});
            return StreamFlow::Stop;
        }
        state->answer += event->text;
        (*on_chunk)(ProviderChunk{std::move(event->text), false});
        return StreamFlow::Continue;
    };
    auto streamed = co_await send_streamed(m_endpoints, std::move(sent), std::move(on_payload),
                                           "Anthropic stream request failed: ", "Anthropic stream read failed: ", stop);
    const StreamAnswer answer = CO_TRY(std::move(streamed));
    if (answer.status < 200 || answer.status > 299)
        co_return std::unexpected(http_error::provider_http_error(anthropic_label, answer.status, answer.error_body));

    // The transfer is over: no callback touches the state any more.
    if (!state->stopped_by_message_stop)
        (*on_chunk)(ProviderChunk{"", true});
    co_return ProviderReply{std::move(state->answer), std::move(model)};
}

} // namespace services::ai::providers::anthropic
