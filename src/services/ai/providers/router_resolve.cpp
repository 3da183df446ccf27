// Router::resolve: the provider object for one request.
#include "services/ai/providers/router.h"

#include "services/ai/store/keyring_secrets.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/anthropic.h"
#include "services/ai/providers/echo.h"
#include "services/ai/providers/gemini.h"
#include "services/ai/providers/openai.h"
#include "services/ai/providers/openai_compatible.h"
#include "services/ai/providers/openrouter.h"
#include "storage/models/common.h"

namespace services::ai::router {

runtime::Task<Result<std::shared_ptr<providers::Provider>>>
Router::resolve(std::shared_ptr<keyring::KeyringService> keyring, const model::ChatRequest& request,
                std::optional<AiRouterOverride> saved_choice, const store::ProviderModels& saved_models,
                const providers::Endpoints& endpoints) const {
    using providers::ProviderId;
    std::string name = "echo";
    if (request.provider)
        name = *request.provider;
    else if (saved_choice && saved_choice->provider)
        name = *saved_choice->provider;
    const ProviderId id = providers::provider_from_name(name).value_or(ProviderId::Echo);
    const std::string provider(providers::provider_name(id));
    std::string chosen_model = resolved_model(provider, request, saved_choice, saved_models);

    std::shared_ptr<providers::Provider> resolved;
    switch (id) {
    case ProviderId::OpenAi:
    case ProviderId::Anthropic:
    case ProviderId::OpenRouter:
    case ProviderId::Gemini: {
        // A key that cannot be read counts as none: the offline provider answers instead.
        const auto key = co_await keyring_secrets::load_api_key_async(keyring, provider);
        if (!key)
            break;
        if (id == ProviderId::OpenAi)
            resolved = std::make_shared<providers::openai::OpenAiProvider>(std::move(chosen_model), keyring, endpoints);
        else if (id == ProviderId::Anthropic)
            resolved = std::make_shared<providers::anthropic::AnthropicProvider>(std::move(chosen_model), keyring,
                                                                                 endpoints);
        else if (id == ProviderId::OpenRouter)
            resolved = std::make_shared<providers::openrouter::OpenRouterProvider>(std::move(chosen_model), keyring,
                                                                                   endpoints);
        else
            resolved = std::make_shared<providers::gemini::GeminiProvider>(std::move(chosen_model), keyring, endpoints);
        break;
    }
    case ProviderId::OpenAiCompatible:
        if (storage::models::trim(m_config.openai_compatible_base_url).empty())
            co_return std::unexpected(AppError::validation("Set a base URL for the OpenAI-compatible provider."));
        resolved = std::make_shared<providers::openai_compatible::OpenAiCompatibleProvider>(
            m_config.openai_compatible_base_url, std::move(chosen_model), "openai_compatible", keyring, endpoints);
        break;
    case ProviderId::Echo:
        break;
    }
    if (!resolved)
        resolved = std::make_shared<providers::echo::EchoProvider>();
    co_return resolved;
}

} // namespace services::ai::router
