// Which models each AI provider offers and which to use when the user chose none: the built-in
// lists (the provider list's), the saved lists in force, the suggested default and the model a call
// settles on; and the live list of a provider named by its id, which the provider fetches itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/providers/transport.h"
#include "services/ai/store/store_settings.h"

namespace services::keyring {
class KeyringService;
}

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

// Whether an id from OpenAI's list names a chat model: compared in ASCII lower case, no embedding,
// speech, image, moderation, realtime, search or instruct model, and a "gpt-", "o1", "o3", "o4" or
// "chatgpt" prefix.
bool is_openai_chat_model(std::string_view model);

// The live list of the provider (an exact, already trimmed id): its Provider::list_models, made
// with the secret store and, for "openai_compatible", `compatible_base_url`. "echo" is ["echo"]
// and "gemini" its built-in list, both without a request (gemini needs a stored key); openai,
// anthropic and openrouter need their key (VALIDATION "Add an ... API key in AI Settings."); any
// id the provider list lacks is VALIDATION "Unknown provider: <id>", before any key is read.
runtime::Task<Result<std::vector<std::string>>>
fetch_provider_models(providers::Endpoints endpoints, std::string provider,
                      std::shared_ptr<keyring::KeyringService> secret_store, std::string compatible_base_url);

} // namespace services::ai::model_catalog
