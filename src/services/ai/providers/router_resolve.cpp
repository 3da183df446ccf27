// Router::resolve: the provider object for one request.
#include "services/ai/providers/router.h"

#include "services/ai/providers/provider_factory.h"
#include "services/ai/store/keyring_secrets.h"
#include "storage/models/common.h"

namespace services::ai::router {

// Turns a request into a provider object in a fixed order: name, id, model, base URL check, key
// check, construction. Everything taken from the caller's requested and saved_models references is
// read before the one suspension, the key load, which happens only for providers that require a
// key. The single error made here is the blank base URL; an unknown name or a missing key ends in
// the echo provider instead.
runtime::Task<Result<std::shared_ptr<providers::Provider>>>
Router::resolve(std::shared_ptr<keyring::KeyringService> keyring, const ProviderChoice& requested,
                std::optional<AiRouterOverride> saved_choice, const store::ProviderModels& saved_models,
                const providers::Endpoints& endpoints) const {
    using providers::ProviderId;
    std::string name(providers::provider_name(ProviderId::Echo));
    if (requested.provider)
        name = *requested.provider;
    else if (saved_choice && saved_choice->provider)
        name = *saved_choice->provider;
    const ProviderId id = providers::provider_from_name(name).value_or(ProviderId::Echo);
    const providers::ProviderFacts& facts = providers::provider_facts(id);
    // Uses the table's name, not the requested text, so an unknown name gets echo's model.
    std::string chosen_model = resolved_model(facts.name, requested, saved_choice, saved_models);
    std::string base_url = m_config.openai_compatible_base_url;

    // Trimming serves only this test: a URL of spaces fails, while any other goes on exactly as
    // stored.
    if (id == ProviderId::OpenAiCompatible && storage::models::trim(base_url).empty())
        co_return std::unexpected(AppError::validation("Set a base URL for the OpenAI-compatible provider."));
    if (facts.key == providers::KeyRequired::Yes) {
        // A key that cannot be read counts as none: the offline provider answers instead.
        const auto key = co_await keyring_secrets::load_api_key_async(keyring, std::string(facts.name));
        if (!key)
            co_return providers::make_provider(ProviderId::Echo, {}, nullptr, endpoints, {});
    }
    co_return providers::make_provider(id, std::move(chosen_model), std::move(keyring), endpoints, std::move(base_url));
}

} // namespace services::ai::router
