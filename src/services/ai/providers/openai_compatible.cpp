// The OpenAI-compatible provider: the chat-completions wire without temperature, an optional key,
// every choice of a streamed event delivered.
#include "services/ai/providers/openai_compatible.h"

#include <array>
#include <utility>

#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/chat_completions.h"
#include "services/ai/prompts/instructions.h"
#include "services/ai/providers/openai.h"
#include "storage/models/common.h"

namespace services::ai::providers::openai_compatible {

namespace {

constexpr std::array<std::string_view, 1> compatible_models{"local"};

std::string compatible_user_content(const model::ChatRequest& request) {
    if (!request.host && !request.selection && !request.recent_output)
        return request.user_message;
    return openai::compose_user_prompt(request);
}

std::string compatible_body(const model::ChatRequest& request, const std::string& model, bool stream) {
    return chat_completions::request_body(model, system_instruction_for(request), compatible_user_content(request),
                                          false, stream);
}

std::string compatible_address(std::string_view base_url) {
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + "/chat/completions";
}

// The words of this provider's failures: "Local provider" for a whole answer, "OpenAI-compatible"
// for a stream.
constexpr chat_completions::Words compatible_words{"Local provider request failed: ", "Local response parse failed: ",
                                                   "Local provider returned "};
constexpr chat_completions::Words compatible_stream_words{"OpenAI-compatible stream request failed: ",
                                                          "OpenAI-compatible stream read failed: ",
                                                          "OpenAI-compatible provider returned "};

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
    std::string body = compatible_body(request, model, false);
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    net::Request http_request = chat_completions::post_request(compatible_address(m_base_url), std::move(body), key);
    key.reset();

    co_return co_await chat_completions::call_whole(m_endpoints, std::move(http_request), std::move(model),
                                                    compatible_words, stop);
}

runtime::Task<Result<ProviderReply>> OpenAiCompatibleProvider::chat_stream(const model::ChatRequest& request,
                                                                           OnChunk on_chunk,
                                                                           std::stop_token stop) const {
    std::string model = openai::model_for_call(request, m_model);
    std::string body = compatible_body(request, model, true);
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, m_key_name);
    net::Request http_request = chat_completions::post_request(compatible_address(m_base_url), std::move(body), key);
    key.reset();

    co_return co_await chat_completions::call_streamed(m_endpoints, std::move(http_request), std::move(model),
                                                       chat_completions::Choices::Every, std::move(on_chunk),
                                                       compatible_stream_words, stop);
}

} // namespace services::ai::providers::openai_compatible
