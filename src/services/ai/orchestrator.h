// The assistant's orchestrator: the one state object every assistant command takes.
#pragma once

#include <memory>

#include "services/ai/fleet_drift/registry.h"
#include "services/ai/plans/plan_registry.h"
#include "services/ai/providers/provider_service.h"
#include "services/ai/providers/transport.h"

namespace storage {
class Pool;
}
namespace services::keyring {
class KeyringService;
}
namespace services::mcp::bridge {
class McpBridge;
}

namespace services::ai::orchestrator {

// Made once by the setup hook and shared by every command task. The pool, the secret store and the
// provider endpoints are fixed at construction, so any thread may read them; the provider router
// and the saved default choice live in the provider service, behind its locks.
class Orchestrator {
public:
    // The program's endpoints are build_endpoints(); tests aim the providers and the model-list
    // fetches at a loopback peer.
    Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                 providers::Endpoints endpoints = providers::build_endpoints(),
                 std::shared_ptr<mcp::bridge::McpBridge> mcp_bridge = nullptr);

    // The application's database pool, through which every assistant store operation runs.
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }
    // The program's one MCP bridge (the same object the MCP commands use); null when none was given.
    const std::shared_ptr<mcp::bridge::McpBridge>& mcp_bridge() const { return m_mcp_bridge; }
    // Where every provider call and model-list fetch goes.
    const providers::Endpoints& endpoints() const { return m_endpoints; }

    // The provider router and the saved default choice (behind the service's own locks), a
    // request's provider resolved as a chat run resolves it, and the provider commands' work.
    providers::ProviderService& providers() { return m_providers; }

    // Applies saved settings to the provider service (ProviderService::apply_settings). Await it
    // at once: the settings are read before the first wait. Never fails.
    runtime::Task<void> sync_settings(const store::AiSettings& settings);

    // The cards issued to the user and the decisions on them: what a plan execution checks.
    plan::PlanRegistry& plan_registry() { return m_plan_registry; }

    // The fleet drift previews waiting for the user's decision.
    fleet_drift::FleetDriftRegistry& fleet_drift_registry() { return m_fleet_drift_registry; }

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    std::shared_ptr<mcp::bridge::McpBridge> m_mcp_bridge;
    providers::Endpoints m_endpoints;
    providers::ProviderService m_providers;
    plan::PlanRegistry m_plan_registry;
    fleet_drift::FleetDriftRegistry m_fleet_drift_registry;
};

} // namespace services::ai::orchestrator
