// The OpenAI provider: one system instruction and the user's message per request, the answer
// whole or as server-sent events.
#include "services/ai/providers/openai.h"

#include <array>
#include <utility>

#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/chat_completions.h"
#include "services/ai/providers/http_error.h"
#include "services/ai/prompts/instructions.h"
#include "storage/models/common.h"

namespace services::ai::providers::openai {

namespace {

constexpr std::string_view openai_key_name = "openai";
constexpr std::array<std::string_view, 4> openai_models{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "o4-mini"};

// The words of this provider's failures.
constexpr chat_completions::Words openai_words{"OpenAI request failed: ", "OpenAI response parse failed: ",
                                               "OpenAI returned "};
constexpr chat_completions::Words openai_stream_words{"OpenAI request failed: ", "OpenAI stream read failed: ",
                                                      "OpenAI returned "};

std::string openai_body(const model::ChatRequest& request, const std::string& model, bool stream) {
    return chat_completions::request_body(model, system_instruction_for(request), request.user_message, true, stream);
}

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
    net::Request http_request = chat_completions::post_request(m_endpoints.openai_base + "/v1/chat/completions",
                                                               openai_body(request, model, false), key);
    key.reset();
    co_return co_await chat_completions::call_whole(m_endpoints, std::move(http_request), std::move(model), openai_words,
                                                    stop);
}

runtime::Task<Result<ProviderReply>> OpenAiProvider::chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                                 std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openai_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("OpenAI API key is not configured."));
    std::string model = model_for_call(request, m_model);
    net::Request http_request = chat_completions::post_request(m_endpoints.openai_base + "/v1/chat/completions",
                                                               openai_body(request, model, true), key);
    key.reset();

    co_return co_await chat_completions::call_streamed(m_endpoints, std::move(http_request), std::move(model),
                                                       chat_completions::Choices::FirstWithContent,
                                                       std::move(on_chunk), openai_stream_words, stop);
}

std::optional<std::string> parse_stream_delta(std::string_view payload) {
    auto deltas = chat_completions::stream_deltas(payload, chat_completions::Choices::FirstWithContent);
    if (deltas.empty())
        return std::nullopt;
    return std::move(deltas.front());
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
