// Which models each AI provider offers and which to use when the user chose none: the built-in
// lists, the saved lists in force, the suggested default and the model a call settles on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/store_settings.h"

namespace services::ai::model_catalog {

// The provider's built-in list, in order; empty for a name that is none of the six (names compare
// exactly: "OpenAI" is none).
std::vector<std::string> static_models(std::string_view provider);

// The saved list for the provider when it has a non-empty one, else the built-in list.
std::vector<std::string> models_for_provider(std::string_view provider, const store::ProviderModels& saved);

// The first of the provider's preferences that the list holds (openai, anthropic, openrouter), else
// the list's first entry; none for an empty list.
std::optional<std::string> suggest_default_model(std::string_view provider, const std::vector<std::string>& models);

// The trimmed preferred model when it is not blank and the list in force is empty or holds it;
// otherwise the suggestion for the list in force, and failing that the fallback.
std::string pick_model(std::string_view provider, const std::optional<std::string>& preferred,
                       const store::ProviderModels& saved, std::string_view fallback);

} // namespace services::ai::model_catalog
