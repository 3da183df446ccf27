// The provider list and the model choice.
#include "services/ai/providers/router.h"

#include <array>

#include "services/ai/providers/model_catalog.h"

namespace services::ai::router {

model::ProviderInfo provider_info(std::string_view id, std::string_view label, bool needs_api_key,
                                  const store::ProviderModels& saved, std::string_view fallback_model) {
    model::ProviderInfo info;
    info.id = std::string(id);
    info.label = std::string(label);
    info.needs_api_key = needs_api_key;
    info.models = model_catalog::models_for_provider(id, saved);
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
    struct Entry {
        std::string_view id;
        std::string_view label;
        bool needs_api_key;
        std::string_view fallback_model;
    };
    // The list's echo label differs from the echo provider's own "Echo (offline test)".
    const std::array<Entry, 6> entries{{
        {"openai", "OpenAI", true, "gpt-4o-mini"},
        {"anthropic", "Anthropic", true, m_config.anthropic_model},
        {"openrouter", "OpenRouter", true, m_config.openrouter_model},
        {"openai_compatible", "OpenAI-compatible", false, m_config.openai_compatible_model},
        {"gemini", "Google Gemini", true, "gemini-2.0-flash"},
        {"echo", "Echo (offline)", false, "echo"},
    }};
    std::vector<model::ProviderInfo> providers;
    providers.reserve(entries.size());
    for (const Entry& entry : entries)
        providers.push_back(provider_info(entry.id, entry.label, entry.needs_api_key, saved, entry.fallback_model));
    return providers;
}

std::string Router::resolved_model(std::string_view provider, const model::ChatRequest& request,
                                   const std::optional<AiRouterOverride>& saved_choice,
                                   const store::ProviderModels& saved) const {
    const auto built_in = model_catalog::static_models(provider);
    const std::string fallback = built_in.empty() ? std::string("echo") : built_in.front();
    std::optional<std::string> preferred = request.model;
    if (!preferred && saved_choice)
        preferred = saved_choice->model;
    return model_catalog::pick_model(provider, preferred, saved, fallback);
}

} // namespace services::ai::router
