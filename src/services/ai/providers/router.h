// The provider router: what a request names, the saved default choice and the stored keys in, one
// provider out; and the provider list the settings screen shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"
#include "services/ai/store/store_settings.h"

namespace services::keyring {
class KeyringService;
}
namespace services::ai::model {

// One entry of the provider list. JSON keys in order: id, label, needsApiKey, defaultModel, models.
// Only written.
struct ProviderInfo {
    std::string id;
    std::string label;
    bool needs_api_key = false;
    std::string default_model;
    std::vector<std::string> models;

    bool operator==(const ProviderInfo&) const = default;
};

} // namespace services::ai::model

namespace services::ai::router {

// The fallback default models of the provider list (the providers' defaults until the settings
// change the OpenAI-compatible model) and where the OpenAI-compatible server is.
struct RouterConfig {
    std::string anthropic_model{providers::provider_facts(providers::ProviderId::Anthropic).default_model};
    std::string openrouter_model{providers::provider_facts(providers::ProviderId::OpenRouter).default_model};
    // Kept as stored; blank means the OpenAI-compatible provider cannot be used.
    std::string openai_compatible_base_url{};
    std::string openai_compatible_model{
        providers::provider_facts(providers::ProviderId::OpenAiCompatible).default_model};

    bool operator==(const RouterConfig&) const = default;
};

// A provider and a model, each optional: what a request names ("provider", "model"), or the saved
// default choice.
struct ProviderChoice {
    std::optional<std::string> provider;
    std::optional<std::string> model;

    bool operator==(const ProviderChoice&) const = default;
};

// The saved default choice; both absent until the settings have been loaded.
using AiRouterOverride = ProviderChoice;

// One entry of the provider list: the models in force for the id (the saved list, else the
// built-in one) and the catalogue's suggestion among them, or the fallback when it has none.
model::ProviderInfo provider_info(std::string_view id, std::string_view label, bool needs_api_key,
                                  const store::ProviderModels& saved, std::string_view fallback_model);

// The ids of the entries that need an API key, in list order.
std::vector<std::string> ids_needing_keys(const std::vector<model::ProviderInfo>& providers);

// Holds its configuration only; the orchestrator keeps the one router of the process behind an
// async mutex. Its functions are synchronous and keep no state.
class Router {
public:
    Router() = default;
    explicit Router(RouterConfig config) : m_config(std::move(config)) {}

    const RouterConfig& config() const { return m_config; }
    RouterConfig& config() { return m_config; }

    // Every provider of the provider list, in its order (openai, anthropic, openrouter,
    // openai_compatible, gemini, echo), with its list label.
    std::vector<model::ProviderInfo> list_providers_with_cache(const store::ProviderModels& saved) const;

    // The model a call to `provider` (its id text) uses: the requested model when there is one,
    // else the saved choice's, as the catalogue's pick_model settles it against the list in force;
    // the fallback is the provider's first built-in model, or "echo" for a name the catalogue lacks.
    std::string resolved_model(std::string_view provider, const ProviderChoice& requested,
                               const std::optional<AiRouterOverride>& saved_choice,
                               const store::ProviderModels& saved) const;

    // The provider for a request: the requested provider name when there is one (even empty), else
    // the saved choice's, else "echo"; a name that is none of the list's, or a provider that
    // requires a key whose key cannot be read, gives the echo provider without an error. The
    // OpenAI-compatible provider needs a base URL (VALIDATION "Set a base URL for the
    // OpenAI-compatible provider."), not a key. The key is read on the blocking pool and dropped.
    // `requested` and `saved_models` are read before the first suspension only; `endpoints` must
    // outlive the call.
    runtime::Task<Result<std::shared_ptr<providers::Provider>>>
    resolve(std::shared_ptr<keyring::KeyringService> keyring, const ProviderChoice& requested,
            std::optional<AiRouterOverride> saved_choice, const store::ProviderModels& saved_models,
            const providers::Endpoints& endpoints) const;

private:
    RouterConfig m_config;
};

} // namespace services::ai::router
