// The provider router: one chat request, the saved default choice and the stored keys in, one
// provider out; and the provider list the settings screen shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/ai/store_settings.h"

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

struct RouterConfig {
    std::string anthropic_model = "claude-3-5-haiku-latest";
    std::string openrouter_model = "openai/gpt-4o-mini";
    // Kept as stored; blank means the OpenAI-compatible provider cannot be used.
    std::string openai_compatible_base_url{};
    std::string openai_compatible_model = "local";

    bool operator==(const RouterConfig&) const = default;
};

// The saved default choice; both absent until the settings have been loaded.
struct AiRouterOverride {
    std::optional<std::string> provider;
    std::optional<std::string> model;

    bool operator==(const AiRouterOverride&) const = default;
};

// Holds its configuration only; the orchestrator keeps the one router of the process behind an
// async mutex.
class Router {
public:
    Router() = default;
    explicit Router(RouterConfig config) : m_config(std::move(config)) {}

    const RouterConfig& config() const { return m_config; }
    RouterConfig& config() { return m_config; }

private:
    RouterConfig m_config;
};

} // namespace services::ai::router
