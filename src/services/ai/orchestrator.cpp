// The assistant's orchestrator.
#include "services/ai/orchestrator.h"

#include <utility>

#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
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
