// The OpenRouter provider over the OpenAI-compatible one.
#include "services/ai/providers/openrouter.h"

#include <array>
#include <utility>

#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/openai_compatible.h"

namespace services::ai::providers::openrouter {

namespace {

constexpr std::string_view openrouter_key_name = "openrouter";
constexpr std::array<std::string_view, 3> openrouter_models{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                            "google/gemini-2.0-flash-exp:free"};

// The compatible provider that carries a call, aimed at OpenRouter's API with its key.
openai_compatible::OpenAiCompatibleProvider openrouter_compatible(const std::string& model,
                                                                  const std::shared_ptr<keyring::KeyringService>& keyring,
                                                                  const Endpoints& endpoints) {
    return {endpoints.openrouter_base + "/api/v1", model, std::string(openrouter_key_name), keyring, endpoints};
}

} // namespace

OpenRouterProvider::OpenRouterProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                                       Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenRouterProvider::id() const {
    return ProviderId::OpenRouter;
}

std::string_view OpenRouterProvider::label() const {
    return "OpenRouter";
}

std::string_view OpenRouterProvider::default_model() const {
    return openrouter_models.front();
}

std::span<const std::string_view> OpenRouterProvider::available_models() const {
    return openrouter_models;
}

runtime::Task<Result<void>> OpenRouterProvider::ping() const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openrouter_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("Add an OpenRouter API key in AI Settings."));
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenRouterProvider::chat(const model::ChatRequest& request,
                                                              std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openrouter_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("OpenRouter API key is not configured."));
    key.reset();
    const openai_compatible::OpenAiCompatibleProvider inner = openrouter_compatible(m_model, m_keyring, m_endpoints);
    co_return co_await inner.chat(request, stop);
}

runtime::Task<Result<ProviderReply>> OpenRouterProvider::chat_stream(const model::ChatRequest& request,
                                                                     OnChunk on_chunk, std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, std::string(openrouter_key_name));
    if (!key)
        co_return std::unexpected(AppError::validation("OpenRouter API key is not configured."));
    key.reset();
    const openai_compatible::OpenAiCompatibleProvider inner = openrouter_compatible(m_model, m_keyring, m_endpoints);
    co_return co_await inner.chat_stream(request, std::move(on_chunk), stop);
}

} // namespace services::ai::providers::openrouter
