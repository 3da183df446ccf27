// The built-in lists, the preferences, the model choice and the live list of a named provider.
#include "services/ai/providers/model_catalog.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "services/ai/providers/provider.h"
#include "services/ai/providers/provider_factory.h"
#include "storage/models/common.h"

namespace services::ai::model_catalog {

namespace {

// Decides which models a provider offers and which one a call uses. A non-empty saved list
// replaces the built-in one, and pick_model checks the user's choice against the result before
// turning to the preferences and then the fallback. normalize_default_model applies that choice to
// the settings, and save_provider_models stores the lists it reads. fetch_provider_models takes
// neither list but asks the provider itself.
struct CatalogPreferences {
    providers::ProviderId provider;
    std::span<const std::string_view> models;
};

// The order is the ranking: the earliest name that the list in force holds is the one suggested.
constexpr std::array<std::string_view, 5> preferred_openai{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "gpt-4", "o4-mini"};
constexpr std::array<std::string_view, 5> preferred_anthropic{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest",
                                                              "claude-3-7-sonnet-latest", "claude-sonnet-4-20250514",
                                                              "claude-3-haiku-20240307"};
// The third is spelled with a dot, unlike the built-in "anthropic/claude-3-5-haiku".
constexpr std::array<std::string_view, 3> preferred_openrouter{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                               "anthropic/claude-3.5-sonnet"};

// A provider without an entry here gets the first model of its list as the suggestion.
constexpr std::array<CatalogPreferences, 3> catalog_preferences{{
    {providers::ProviderId::OpenAi, preferred_openai},
    {providers::ProviderId::Anthropic, preferred_anthropic},
    {providers::ProviderId::OpenRouter, preferred_openrouter},
}};

// The provider's preferences in order; none for the others and for a name the list lacks.
std::span<const std::string_view> preferences_of(std::string_view provider) {
    // An unknown name gives an empty id, which equals no entry, so the loop falls through to the
    // empty result.
    const auto id = providers::provider_from_name(provider);
    for (const CatalogPreferences& entry : catalog_preferences) {
        if (id == entry.provider)
            return entry.models;
    }
    return {};
}

// Looked for anywhere in the id, while the chat prefixes count only at its start.
constexpr std::array<std::string_view, 10> non_chat_markers{"embed",    "whisper",    "tts",   "dall-e", "moderation",
                                                            "realtime", "transcribe", "audio", "search", "instruct"};
constexpr std::array<std::string_view, 5> chat_prefixes{"gpt-", "o1", "o3", "o4", "chatgpt"};

} // namespace

std::vector<std::string> static_models(std::string_view provider) {
    const auto id = providers::provider_from_name(provider);
    if (!id)
        return {};
    const auto models = providers::provider_facts(*id).models;
    return {models.begin(), models.end()};
}

std::vector<std::string> models_for_provider(std::string_view provider, const store::ProviderModels& saved) {
    // An empty saved list counts as none, so it can't hide the built-in models.
    if (const auto found = saved.find(std::string(provider)); found != saved.end() && !found->second.empty())
        return found->second;
    return static_models(provider);
}

std::optional<std::string> suggest_default_model(std::string_view provider, const std::vector<std::string>& models) {
    if (models.empty())
        return std::nullopt;
    // Walks the preferences, not the list: for openai, a list of "gpt-4", "gpt-4o" gives "gpt-4o",
    // although "gpt-4" stands first.
    for (const std::string_view preference : preferences_of(provider)) {
        if (std::ranges::find(models, preference) != models.end())
            return std::string(preference);
    }
    return models.front();
}

std::string pick_model(std::string_view provider, const std::optional<std::string>& preferred,
                       const store::ProviderModels& saved, std::string_view fallback) {
    const std::vector<std::string> candidates = models_for_provider(provider, saved);
    if (preferred) {
        const std::string_view trimmed = storage::models::trim(*preferred);
        // With no list to check against, any name that isn't blank is accepted. With one, " gpt-4o
        // " is matched as "gpt-4o", and a model the list lacks is dropped in favour of the
        // suggestion.
        if (!trimmed.empty() && (candidates.empty() || std::ranges::find(candidates, trimmed) != candidates.end()))
            return std::string(trimmed);
    }
    // There is a suggestion whenever the list has an entry, so the fallback is left for a provider
    // with no models at all.
    if (auto suggested = suggest_default_model(provider, candidates))
        return std::move(*suggested);
    return std::string(fallback);
}

bool is_openai_chat_model(std::string_view model) {
    std::string lower(model);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // Markers overrule prefixes: "gpt-4o-audio-preview" starts like a chat model but is refused
    // for "audio".
    for (const std::string_view marker : non_chat_markers) {
        if (lower.find(marker) != std::string::npos)
            return false;
    }
    return std::ranges::any_of(chat_prefixes, [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

runtime::Task<Result<std::vector<std::string>>>
fetch_provider_models(providers::Endpoints endpoints, std::string provider,
                      std::shared_ptr<keyring::KeyringService> secret_store, std::string compatible_base_url) {
    const auto id = providers::provider_from_name(provider);
    if (!id)
        co_return std::unexpected(AppError::validation("Unknown provider: " + provider));
    // This local pointer keeps the provider alive while its list_models coroutine is suspended.
    const std::shared_ptr<providers::Provider> named =
        providers::make_provider(*id, std::string(providers::provider_facts(*id).default_model),
                                 std::move(secret_store), endpoints, std::move(compatible_base_url));
    co_return co_await named->list_models();
}

} // namespace services::ai::model_catalog

namespace services::ai::store {

void normalize_default_model(AiSettings& settings) {
    if (!settings.default_provider) {
        // A model without a provider has no list to be checked against, so it is cleared.
        settings.default_model.reset();
        return;
    }
    const std::string& provider = *settings.default_provider;
    const std::vector<std::string> built_in = model_catalog::static_models(provider);
    // "echo" is chosen only when the provider has no built-in list, and it takes effect only if
    // there is no saved list and the current model is unset or blank.
    const std::string fallback = built_in.empty() ? std::string("echo") : built_in.front();
    settings.default_model =
        model_catalog::pick_model(provider, settings.default_model, settings.config.provider_models, fallback);
}

runtime::Task<Result<AiSettings>> save_provider_models(std::shared_ptr<storage::Pool> pool, std::string provider,
                                                       std::vector<std::string> models) {
    // The lambda owns the name and the list, so it doesn't depend on this function's parameters.
    // It copies the list rather than moving it out, so running it again would give the same
    // result.
    auto change = [provider = std::move(provider), models = std::move(models)](AiSettings& settings) {
        // Replaces the provider's whole list instead of merging; saving an empty one brings the
        // built-in list back into force.
        settings.config.provider_models[provider] = models;
    };
    co_return co_await modify_settings(std::move(pool), std::move(change));
}

} // namespace services::ai::store
