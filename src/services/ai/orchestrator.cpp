// The assistant's orchestrator.
#include "services/ai/orchestrator.h"

#include <utility>

#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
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

runtime::Task<Result<void>>
Orchestrator::record_audit(std::string action, std::string result_status, std::optional<std::string> conversation_id,
                           std::optional<std::string> run_id, std::optional<std::string> plan_id,
                           std::optional<std::string> target_kind, std::optional<std::string> target_label,
                           std::optional<std::string> command) {
    co_return co_await store::record_audit(m_pool, std::move(conversation_id), std::move(run_id), std::move(plan_id),
                                           std::move(action), std::move(target_kind), std::move(target_label),
                                           std::move(command), std::move(result_status));
}

runtime::Task<Result<void>> Orchestrator::record_timeline_command(std::string session_id, std::string plan_id,
                                                                  std::string command,
                                                                  std::optional<std::string> host_label,
                                                                  std::optional<std::string> run_id) {
    timeline::TimelineRecordInput input{.session_id = std::move(session_id),
                                        .event_type = "command_executed",
                                        .title = "Approved command executed",
                                        .detail = "plan_id=" + plan_id,
                                        .command = std::move(command),
                                        .host_label = std::move(host_label),
                                        .run_id = std::move(run_id)};
    auto recorded = co_await timeline::record_event(m_pool, std::move(input));
    if (!recorded)
        co_return std::unexpected(std::move(recorded.error()));
    co_return Result<void>{};
}

} // namespace services::ai::orchestrator
