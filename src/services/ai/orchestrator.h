// The assistant's orchestrator: the one state object every assistant command takes.
#pragma once

#include <memory>

#include "runtime/async_mutex.h"
#include "services/ai/router.h"

namespace storage {
class Pool;
}
namespace services::keyring {
class KeyringService;
}

namespace services::ai::orchestrator {

// Made once by the setup hook and shared by every command task. The pool and the secret store are
// fixed at construction, so any thread may read them; the router and the override change only
// under their locks.
class Orchestrator {
public:
    Orchestrator(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store);

    // The application's database pool, through which every assistant store operation runs.
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    const std::shared_ptr<keyring::KeyringService>& secret_store() const { return m_secret_store; }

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

private:
    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    runtime::AsyncMutex m_router_lock;
    router::Router m_router;
    runtime::AsyncMutex m_override_lock;
    router::AiRouterOverride m_override;
};

} // namespace services::ai::orchestrator
