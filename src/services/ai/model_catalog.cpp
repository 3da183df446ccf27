// The built-in lists, the preferences and the model choice.
#include "services/ai/model_catalog.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "storage/models/common.h"

namespace services::ai::model_catalog {

namespace {

// Chooses which models to offer for a provider and which one to use. A saved, non-empty list
// replaces the built-in one, and pick_model works on whichever applies: first the caller's
// preferred model, then the suggestion from the preference table, then the caller's fallback. Both
// tables are constant and searched by exact provider name, and the order within their lists
// matters, since earlier names win.
struct CatalogEntry {
    std::string_view provider;
    std::span<const std::string_view> models;
};

constexpr std::array<std::string_view, 4> catalog_openai{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "o4-mini"};
constexpr std::array<std::string_view, 2> catalog_anthropic{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest"};
// Has no list among the preferences, so without a saved list the suggestion is the first name
// here, "gemini-2.0-flash".
constexpr std::array<std::string_view, 3> catalog_gemini{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"};
constexpr std::array<std::string_view, 3> catalog_openrouter{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                            "google/gemini-2.0-flash-exp:free"};
constexpr std::array<std::string_view, 1> catalog_compatible{"local"};
constexpr std::array<std::string_view, 1> catalog_echo{"echo"};

constexpr std::array<CatalogEntry, 6> catalog_builtin{{
    {"openai", catalog_openai},
    {"anthropic", catalog_anthropic},
    {"gemini", catalog_gemini},
    {"openrouter", catalog_openrouter},
    {"openai_compatible", catalog_compatible},
    {"echo", catalog_echo},
}};

// May name models the built-in list lacks, such as "gpt-4"; these count only when a saved list
// holds them.
constexpr std::array<std::string_view, 5> preferred_openai{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "gpt-4", "o4-mini"};
constexpr std::array<std::string_view, 5> preferred_anthropic{"claude-3-5-haiku-latest", "claude-3-5-sonnet-latest",
                                                              "claude-3-7-sonnet-latest", "claude-sonnet-4-20250514",
                                                              "claude-3-haiku-20240307"};
// The third is spelled with a dot, unlike the built-in "anthropic/claude-3-5-haiku".
constexpr std::array<std::string_view, 3> preferred_openrouter{"openai/gpt-4o-mini", "anthropic/claude-3-5-haiku",
                                                               "anthropic/claude-3.5-sonnet"};

constexpr std::array<CatalogEntry, 3> catalog_preferences{{
    {"openai", preferred_openai},
    {"anthropic", preferred_anthropic},
    {"openrouter", preferred_openrouter},
}};

std::span<const std::string_view> catalog_find(std::span<const CatalogEntry> table, std::string_view provider) {
    for (const CatalogEntry& entry : table) {
        if (entry.provider == provider)
            return entry.models;
    }
    // An unknown provider gives an empty span, which callers treat as no models or no preferences.
    return {};
}

} // namespace

std::vector<std::string> static_models(std::string_view provider) {
    const auto models = catalog_find(catalog_builtin, provider);
    return {models.begin(), models.end()};
}

std::vector<std::string> models_for_provider(std::string_view provider, const store::ProviderModels& saved) {
    // A saved but empty list counts as none, so the built-in models remain on offer.
    if (const auto found = saved.find(std::string(provider)); found != saved.end() && !found->second.empty())
        return found->second;
    return static_models(provider);
}

std::optional<std::string> suggest_default_model(std::string_view provider, const std::vector<std::string>& models) {
    if (models.empty())
        return std::nullopt;
    // The preference order decides, not the order of models: for openai, {"gpt-4-turbo", "gpt-4o"}
    // gives "gpt-4o".
    for (const std::string_view preference : catalog_find(catalog_preferences, provider)) {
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
        // With no candidates there is nothing to check against, so any non-blank name is accepted.
        // Otherwise a name outside the list is passed over without an error and the suggestion
        // takes its place.
        if (!trimmed.empty() && (candidates.empty() || std::ranges::find(candidates, trimmed) != candidates.end()))
            return std::string(trimmed);
    }
    if (auto suggested = suggest_default_model(provider, candidates))
        return std::move(*suggested);
    // Reached only when there are no candidates and no non-blank preferred name, as a non-empty
    // list always yields a suggestion.
    return std::string(fallback);
}

} // namespace services::ai::model_catalog
