// The provider list and the model choice.
#include "services/ai/providers/router.h"

#include "services/ai/providers/model_catalog.h"

namespace services::ai::router {

// Builds the provider list and settles the model name a call uses, both from the model catalogue
// and the saved lists passed in. list_providers_with_cache walks the fixed provider table, chooses
// a fallback model for each row and lets provider_info turn the row into an entry. Router::resolve
// calls resolved_model before it makes a provider. Nothing here suspends, and m_config is only
// read, so it must not change during a call.
model::ProviderInfo provider_info(std::string_view id, std::string_view label, bool needs_api_key,
                                  const store::ProviderModels& saved, std::string_view fallback_model) {
    model::ProviderInfo info;
    info.id = std::string(id);
    info.label = std::string(label);
    info.needs_api_key = needs_api_key;
    info.models = model_catalog::models_for_provider(id, saved);
    // The suggestion is drawn from info.models, so that list has to be filled first;
    // fallback_model is not checked against it.
    info.default_model = model_catalog::suggest_default_model(id, info.models).value_or(std::string(fallback_model));
    return info;
}

std::vector<std::string> ids_needing_keys(const std::vector<model::ProviderInfo>& providers) {
    std::vector<std::string> ids;
    for (const model::ProviderInfo& info : providers) {
        if (info.needs_api_key)
            ids.push_back(info.id);
    }
    return ids;
}

std::vector<model::ProviderInfo> Router::list_providers_with_cache(const store::ProviderModels& saved) const {
    using providers::ProviderId;
    std::vector<model::ProviderInfo> listed;
    listed.reserve(providers::provider_list().size());
    for (const providers::ProviderFacts& facts : providers::provider_list()) {
        // The table's default stands for rows without a configured model, such as gemini; three
        // rows replace it from m_config.
        std::string_view fallback_model = facts.default_model;
        if (facts.id == ProviderId::Anthropic)
            fallback_model = m_config.anthropic_model;
        else if (facts.id == ProviderId::OpenRouter)
            fallback_model = m_config.openrouter_model;
        else if (facts.id == ProviderId::OpenAiCompatible)
            fallback_model = m_config.openai_compatible_model;
        listed.push_back(provider_info(facts.name, facts.list_label, facts.key == providers::KeyRequired::Yes, saved,
                                       fallback_model));
    }
    return listed;
}

std::string Router::resolved_model(std::string_view provider, const ProviderChoice& requested,
                                   const std::optional<AiRouterOverride>& saved_choice,
                                   const store::ProviderModels& saved) const {
    const auto built_in = model_catalog::static_models(provider);
    const std::string fallback = built_in.empty() ? std::string("echo") : built_in.front();
    std::optional<std::string> preferred = requested.model;
    // Presence decides, not content: a requested empty string still keeps the saved model out.
    if (!preferred && saved_choice)
        preferred = saved_choice->model;
    return model_catalog::pick_model(provider, preferred, saved, fallback);
}

} // namespace services::ai::router
