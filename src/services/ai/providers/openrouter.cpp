// The OpenRouter provider over the OpenAI-compatible one.
#include "services/ai/providers/openrouter.h"

#include <utility>

#include "services/ai/providers/openai_compatible.h"
#include "services/ai/store/keyring_secrets.h"

namespace services::ai::providers::openrouter {

namespace {

// Puts a required key in front of the OpenAI-compatible code, which by itself accepts a missing
// one. The chat operations load the key only to see that it exists, then build a compatible
// provider for that one call and await it; that provider picks the model, sends the request and
// words the failures. Listing skips the temporary provider and calls the free listing function
// directly. The key name comes from the provider table, so the check here and the later load use
// the same account.
std::string openrouter_key_name() {
    return std::string(provider_name(ProviderId::OpenRouter));
}

AppError openrouter_missing_key() {
    return AppError::validation("Add an OpenRouter API key in AI Settings.");
}

// Where OpenRouter's OpenAI-compatible API lives.
std::string openrouter_api_base(const Endpoints& endpoints) {
    // Ends without a slash because the compatible code appends the rest, giving
    // "/api/v1/chat/completions" or "/api/v1/models" after the base.
    return endpoints.openrouter_base + "/api/v1";
}

// The compatible provider that carries a call, aimed at OpenRouter's API with its key.
openai_compatible::OpenAiCompatibleProvider
openrouter_compatible(const std::string& model, const std::shared_ptr<keyring::KeyringService>& keyring,
                      const Endpoints& endpoints) {
    return {openrouter_api_base(endpoints), model, openrouter_key_name(), keyring, endpoints};
}

} // namespace

OpenRouterProvider::OpenRouterProvider(std::string model, std::shared_ptr<keyring::KeyringService> keyring,
                                       Endpoints endpoints)
    : m_model(std::move(model)), m_keyring(std::move(keyring)), m_endpoints(std::move(endpoints)) {}

ProviderId OpenRouterProvider::id() const {
    return ProviderId::OpenRouter;
}

runtime::Task<Result<void>> OpenRouterProvider::ping() const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, openrouter_key_name());
    if (!key)
        co_return std::unexpected(openrouter_missing_key());
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> OpenRouterProvider::chat(const ProviderRequest& request,
                                                              std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, openrouter_key_name());
    if (!key)
        co_return std::unexpected(AppError::validation("OpenRouter API key is not configured."));
    // This copy has only shown that a key is stored; the inner provider loads the key again by
    // name when it builds its request.
    key.reset();
    // The inner provider has to live in this coroutine's frame until its call completes. Handing
    // back its task without awaiting it would destroy the provider while the task still refers to
    // it.
    const openai_compatible::OpenAiCompatibleProvider inner = openrouter_compatible(m_model, m_keyring, m_endpoints);
    co_return co_await inner.chat(request, stop);
}

runtime::Task<Result<ProviderReply>> OpenRouterProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                                     std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, openrouter_key_name());
    if (!key)
        co_return std::unexpected(AppError::validation("OpenRouter API key is not configured."));
    key.reset();
    const openai_compatible::OpenAiCompatibleProvider inner = openrouter_compatible(m_model, m_keyring, m_endpoints);
    co_return co_await inner.chat_stream(request, std::move(on_chunk), stop);
}

runtime::Task<Result<std::vector<std::string>>> OpenRouterProvider::list_models(std::stop_token stop) const {
    auto key = co_await keyring_secrets::load_api_key_async(m_keyring, openrouter_key_name());
    if (!key)
        co_return std::unexpected(openrouter_missing_key());
    // The key already loaded is passed on, so listing reads the store once. Later failures carry
    // the compatible provider's texts, such as "Models request failed: ".
    co_return co_await openai_compatible::list_models_at(m_endpoints, openrouter_api_base(m_endpoints), std::move(key),
                                                         stop);
}

} // namespace services::ai::providers::openrouter
