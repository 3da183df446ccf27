// The assistant's orchestrator.
#include "services/ai/orchestrator.h"

#include <utility>

#include "services/ai/prompts/provider_request.h"

namespace services::ai::orchestrator {

Orchestrator::Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                           providers::Endpoints endpoints, std::shared_ptr<mcp::bridge::McpBridge> mcp_bridge)
    : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_mcp_bridge(std::move(mcp_bridge)),
      m_endpoints(std::move(endpoints)),
      m_providers(m_pool, m_secret_store, m_endpoints, prompts::key_check_request(providers::ProviderId::Gemini)) {}

runtime::Task<void> Orchestrator::sync_settings(const store::AiSettings& settings) {
    co_await m_providers.apply_settings(settings);
}

} // namespace services::ai::orchestrator
