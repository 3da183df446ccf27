// The assistant's orchestrator.
#include "services/ai/orchestrator.h"

#include <utility>

#include "storage/models/common.h"

namespace services::ai::orchestrator {

Orchestrator::Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                           providers::Endpoints endpoints, std::shared_ptr<mcp::bridge::McpBridge> mcp_bridge)
    : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_mcp_bridge(std::move(mcp_bridge)),
      m_endpoints(std::move(endpoints)) {}

runtime::Task<void> Orchestrator::sync_settings(const store::AiSettings& settings) {
    const auto& config = settings.config;
    std::string base_url = config.openai_compatible_base_url;
    std::string model = storage::models::optional(std::optional<std::string>(config.openai_compatible_model))
                            .value_or(std::string(store::default_openai_compatible_model()));
    router::AiRouterOverride saved_choice{settings.default_provider, settings.default_model};
    {
        auto guard = co_await m_router_lock.lock();
        m_router.config().openai_compatible_base_url = std::move(base_url);
        m_router.config().openai_compatible_model = std::move(model);
    }
    auto guard = co_await m_override_lock.lock();
    m_override = std::move(saved_choice);
}

} // namespace services::ai::orchestrator
