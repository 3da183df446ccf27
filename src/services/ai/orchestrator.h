// The assistant's orchestrator: the one state object every assistant command takes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"
#include "services/ai/plans/plan_registry.h"
#include "services/ai/providers/transport.h"
#include "services/ai/providers/router.h"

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
// provider endpoints are fixed at construction, so any thread may read them; the router and the
// override change only under their locks.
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

    // The provider router and the cached default choice, each behind its own async mutex: take
    // router_lock() before override_lock() when both are needed, and hold them only while the
    // router is read or resolves a provider. The references stay valid for the orchestrator's life.
    runtime::AsyncMutex& router_lock() { return m_router_lock; }
    router::Router& router() { return m_router; }
    runtime::AsyncMutex& override_lock() { return m_override_lock; }
    router::AiRouterOverride& router_override() { return m_override; }

    // Applies saved settings: the router's OpenAI-compatible base URL as stored and its model
    // trimmed ("local" when blank), under the router lock; then the default provider and model
    // into the override, under the override lock. Each lock is held only for its own copy. Await
    // it at once: the settings are read after the first wait. Never fails.
    runtime::Task<void> sync_settings(const store::AiSettings& settings);

    // The cards issued to the user and the decisions on them: what a plan execution checks.
    plan::PlanRegistry& plan_registry() { return m_plan_registry; }

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    std::shared_ptr<mcp::bridge::McpBridge> m_mcp_bridge;
    providers::Endpoints m_endpoints;
    runtime::AsyncMutex m_router_lock;
    router::Router m_router;
    runtime::AsyncMutex m_override_lock;
    router::AiRouterOverride m_override;
    plan::PlanRegistry m_plan_registry;
};

} // namespace services::ai::orchestrator
