// The assistant's providers as one service: the router and the saved default choice behind their
// private locks, a request's provider resolved under them, and the work of the provider commands
// (a provider's live models, its test, the status with the saved-key probe).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/task.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/router.h"
#include "services/ai/providers/transport.h"
#include "services/ai/store/store_settings.h"

namespace storage {
class Pool;
}
namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers {

// The saved-key probes in flight (defined with the service).
struct KeyProbeRegistry;

// A request's provider and the model it was resolved for (the one a run records).
struct ResolvedProvider {
    std::shared_ptr<Provider> provider;
    std::string model;
    // The server the OpenAI-compatible provider was resolved for (as stored); none for the others.
    std::optional<std::string> base_url;
};

// What the provider test found: the live list and the catalogue's suggestion among it.
struct ProviderTestResult {
    std::vector<std::string> models;
    std::optional<std::string> default_model;

    bool operator==(const ProviderTestResult&) const = default;
};

// Whether the assistant is on, the provider list, and the providers that require a key and have
// one saved (in list order; empty when the probe failed or took longer than its limit).
struct AiStatus {
    bool enabled = false;
    bool local_only = false;
    std::vector<model::ProviderInfo> providers;
    std::vector<std::string> providers_with_keys;

    bool operator==(const AiStatus&) const = default;
};

// Owned by the orchestrator for the whole process; every method may be called from any task.
// The router and the saved default choice each sit behind an async mutex of their own, held only
// while they are copied, changed or resolve a provider, never across a provider call, a fetch or
// database work. Whoever needs both takes the router's first: only this class takes them.
// The saved-key probe runs on the blocking pool and may outlive the service.
class ProviderService {
public:
    // `key_check` is the request the provider test sends to try a stored Gemini key, whose model
    // list is built in (prompts::key_check_request assembles it).
    ProviderService(std::shared_ptr<storage::Pool> pool, std::shared_ptr<keyring::KeyringService> secret_store,
                    Endpoints endpoints, ProviderRequest key_check);
    ~ProviderService();
    ProviderService(const ProviderService&) = delete;
    ProviderService& operator=(const ProviderService&) = delete;

    // The router's OpenAI-compatible base URL as stored and its model trimmed ("local" when
    // blank), under the router lock; then the default provider and model as the saved choice,
    // under its own lock. Each lock is held only for its own copy. Await it at once: the settings
    // are read before the first wait.
    runtime::Task<void> apply_settings(const store::AiSettings& settings);
    // Copies, each under its lock.
    runtime::Task<router::RouterConfig> router_config();
    runtime::Task<router::AiRouterOverride> saved_choice();

    // The provider for what a request names, as a chat run resolves it: under the router lock and
    // then the saved choice's, Router::resolve with the orchestrator's secret store and the saved
    // lists, and the model resolved for the provider it gave; both locks are released before the
    // answer. The resolver's failures unchanged.
    runtime::Task<Result<ResolvedProvider>> resolve(router::ProviderChoice requested, store::ProviderModels saved);

    // ai_provider_list_models for a trimmed provider id: its live list (model_catalog::
    // fetch_provider_models, the OpenAI-compatible server at the router's base URL) saved as the
    // provider's list of the settings. A failed fetch or save is the answer; a failed fetch saves
    // nothing.
    runtime::Task<Result<std::vector<std::string>>> list_models(std::string provider,
                                                                std::shared_ptr<keyring::KeyringService> secret_store);

    // ai_provider_test for a trimmed provider id: resolved as a chat run would resolve it (without
    // the saved choice; settings that cannot be read give no saved lists) and pinged under the
    // router lock, then its live list fetched (a Gemini key then tried with the key-check
    // request), the suggestion taken and the list saved. The saved default provider and model are
    // left alone; a failure saves nothing.
    runtime::Task<Result<ProviderTestResult>> test(std::string provider,
                                                   std::shared_ptr<keyring::KeyringService> secret_store);

    // ai_status: the settings (their failure is the answer), the provider list, then the saved
    // keys of the providers that require one, probed on the blocking pool. A call waits at most
    // 8 s (HARBREK_AI_KEY_PROBE_TIMEOUT seconds when set) for the probe (its own or one already
    // running for the same store) and then answers without saved keys, logging a warning; a probe
    // that breaks off is logged and counts as no keys. SETUP "Keyring is not initialised." when
    // `secret_store` is null.
    runtime::Task<Result<AiStatus>> status(std::shared_ptr<keyring::KeyringService> secret_store);
    // How long status() waits for the probe, as read when the service was built.
    std::chrono::seconds key_probe_limit() const { return m_key_probe_limit; }

private:
    runtime::Task<std::string> compatible_base_url();

    std::shared_ptr<storage::Pool> m_pool;
    std::shared_ptr<keyring::KeyringService> m_secret_store;
    Endpoints m_endpoints;
    ProviderRequest m_key_check;
    runtime::AsyncMutex m_router_lock;
    router::Router m_router;
    runtime::AsyncMutex m_override_lock;
    router::AiRouterOverride m_override;
    // Shared with the probes in flight, which remove themselves when they end.
    std::shared_ptr<KeyProbeRegistry> m_key_probes;
    std::chrono::seconds m_key_probe_limit;
};

} // namespace services::ai::providers
