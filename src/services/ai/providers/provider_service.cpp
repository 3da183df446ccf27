// ProviderService: the router's locks, the provider commands' work and the saved-key probe.
#include "services/ai/providers/provider_service.h"

#include <chrono>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <utility>

#include "log/log.h"
#include "runtime/limit_from_environment.h"
#include "runtime/runtime.h"
#include "services/ai/providers/model_catalog.h"
#include "services/ai/providers/provider_factory.h"
#include "services/ai/store/keyring_secrets.h"
#include "storage/models/common.h"

namespace services::ai::providers {

namespace {

// The status command's log target, which its warnings have always carried.
constexpr std::string_view status_log_target = "harbrek_terminal_lib::commands::ai";
// How long a status call waits for the key probe, counted from when it begins to wait: 8 seconds,
// or the whole number of seconds (1 to 3600) in HARBREK_AI_KEY_PROBE_TIMEOUT, read when the service
// is built.
constexpr std::chrono::seconds default_key_probe_limit{8};

// The ids with a key saved, or the description of why the probe broke off.
using ProbeOutcome = std::expected<std::vector<std::string>, std::string>;

ProbeOutcome probe_keys(const std::shared_ptr<keyring::KeyringService>& secret_store,
                        const std::vector<std::string>& ids) {
    try {
        std::vector<std::string> with_keys;
        for (const std::string& id : ids) {
            // The key itself is dropped here; only the id leaves the probe.
            if (keyring_secrets::load_api_key(secret_store, id))
                with_keys.push_back(id);
        }
        return with_keys;
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

} // namespace

// One pass over the secret store on the blocking pool. Status calls that find it running wait for
// it instead of starting another, so a hung Secret Service holds one blocking thread, not one per
// call. The blocking thread finishes it; any task may wait for it.
class KeyProbe {
public:
    // The outcome, or none when the limit passed first (the probe runs on regardless).
    runtime::Task<std::optional<ProbeOutcome>> wait(std::chrono::steady_clock::duration limit) {
        runtime::Channel<bool> woken(1);
        {
            std::lock_guard lock(m_mutex);
            if (m_outcome)
                co_return m_outcome;
            m_waiters.push_back(woken);
        }
        auto receive = woken.receive();
        auto woke = co_await runtime::with_timeout(limit, std::move(receive));
        std::lock_guard lock(m_mutex);
        if (!woke)
            co_return std::nullopt;
        co_return m_outcome;
    }

    void finish(ProbeOutcome outcome) {
        std::vector<runtime::Channel<bool>> waiters;
        {
            std::lock_guard lock(m_mutex);
            m_outcome = std::move(outcome);
            waiters.swap(m_waiters);
        }
        for (auto& waiter : waiters)
            waiter.try_send(true);
    }

private:
    std::mutex m_mutex;
    std::optional<ProbeOutcome> m_outcome;
    std::vector<runtime::Channel<bool>> m_waiters;
};

// The probe in flight for each secret store (the program has one).
struct KeyProbeRegistry {
    std::mutex mutex;
    std::map<const keyring::KeyringService*, std::shared_ptr<KeyProbe>> running;
};

namespace {

// The probe running for this store, or a new one started with these ids.
std::shared_ptr<KeyProbe> join_or_start_probe(const std::shared_ptr<KeyProbeRegistry>& probes,
                                              std::shared_ptr<keyring::KeyringService> secret_store,
                                              std::vector<std::string> ids) {
    std::lock_guard lock(probes->mutex);
    auto& slot = probes->running[secret_store.get()];
    if (slot)
        return slot;
    auto probe = std::make_shared<KeyProbe>();
    slot = probe;
    runtime::spawn_blocking_detached([probes, probe, secret_store = std::move(secret_store), ids = std::move(ids)] {
        auto outcome = probe_keys(secret_store, ids);
        {
            std::lock_guard registry_lock(probes->mutex);
            if (auto found = probes->running.find(secret_store.get());
                found != probes->running.end() && found->second == probe)
                probes->running.erase(found);
        }
        probe->finish(std::move(outcome));
    });
    return probe;
}

} // namespace

ProviderService::ProviderService(std::shared_ptr<storage::Pool> pool,
                                 std::shared_ptr<keyring::KeyringService> secret_store, Endpoints endpoints,
                                 ProviderRequest key_check)
    : m_pool(std::move(pool)), m_secret_store(std::move(secret_store)), m_endpoints(std::move(endpoints)),
      m_key_check(std::move(key_check)), m_key_probes(std::make_shared<KeyProbeRegistry>()),
      m_key_probe_limit(runtime::limit_from_environment("HARBREK_AI_KEY_PROBE_TIMEOUT", default_key_probe_limit)) {}

ProviderService::~ProviderService() = default;

runtime::Task<void> ProviderService::apply_settings(const store::AiSettings& settings) {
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

runtime::Task<router::RouterConfig> ProviderService::router_config() {
    auto guard = co_await m_router_lock.lock();
    co_return m_router.config();
}

runtime::Task<router::AiRouterOverride> ProviderService::saved_choice() {
    auto guard = co_await m_override_lock.lock();
    co_return m_override;
}

runtime::Task<std::string> ProviderService::compatible_base_url() {
    auto guard = co_await m_router_lock.lock();
    co_return m_router.config().openai_compatible_base_url;
}

runtime::Task<Result<ResolvedProvider>> ProviderService::resolve(router::ProviderChoice requested,
                                                                 store::ProviderModels saved) {
    auto router_guard = co_await m_router_lock.lock();
    auto override_guard = co_await m_override_lock.lock();
    const std::optional<router::AiRouterOverride> saved_choice = m_override;
    auto resolved = co_await m_router.resolve(m_secret_store, requested, saved_choice, saved, m_endpoints);
    if (!resolved)
        co_return std::unexpected(std::move(resolved.error()));
    const std::string_view name = provider_name((*resolved)->id());
    std::string model = m_router.resolved_model(name, requested, saved_choice, saved);
    std::optional<std::string> base_url;
    if ((*resolved)->id() == ProviderId::OpenAiCompatible)
        base_url = m_router.config().openai_compatible_base_url;
    co_return ResolvedProvider{std::move(*resolved), std::move(model), std::move(base_url)};
}

runtime::Task<Result<std::vector<std::string>>>
ProviderService::list_models(std::string provider, std::shared_ptr<keyring::KeyringService> secret_store) {
    std::string base_url = co_await compatible_base_url();
    auto models = co_await model_catalog::fetch_provider_models(m_endpoints, provider, std::move(secret_store),
                                                                std::move(base_url));
    if (!models)
        co_return std::unexpected(std::move(models.error()));
    auto saved = co_await store::save_provider_models(m_pool, std::move(provider), *models);
    if (!saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*models);
}

runtime::Task<Result<ProviderTestResult>> ProviderService::test(std::string provider,
                                                                std::shared_ptr<keyring::KeyringService> secret_store) {
    const router::ProviderChoice requested{provider, std::nullopt};
    // Settings that cannot be read leave no saved lists; the save below then reports the failure.
    store::ProviderModels saved;
    auto settings = co_await store::get_settings(m_pool);
    if (settings)
        saved = settings->config.provider_models;
    std::string base_url = co_await compatible_base_url();
    {
        // Resolved and checked under the router lock, as a chat run resolves (without the saved
        // choice); the check makes no request.
        auto guard = co_await m_router_lock.lock();
        auto resolved = co_await m_router.resolve(secret_store, requested, std::nullopt, saved, m_endpoints);
        if (!resolved)
            co_return std::unexpected(std::move(resolved.error()));
        auto checked = co_await (*resolved)->ping();
        if (!checked)
            co_return std::unexpected(std::move(checked.error()));
    }

    auto models =
        co_await model_catalog::fetch_provider_models(m_endpoints, provider, secret_store, std::move(base_url));
    if (!models)
        co_return std::unexpected(std::move(models.error()));
    if (provider == provider_name(ProviderId::Gemini)) {
        // Gemini's list is the built-in one, so only a real request shows that the key works.
        const auto gemini =
            make_provider(ProviderId::Gemini, std::string(provider_facts(ProviderId::Gemini).default_model),
                          secret_store, m_endpoints, {});
        auto key_works = co_await gemini->chat(m_key_check);
        if (!key_works)
            co_return std::unexpected(std::move(key_works.error()));
    }
    auto suggested = model_catalog::suggest_default_model(provider, *models);
    auto stored = co_await store::save_provider_models(m_pool, std::move(provider), *models);
    if (!stored)
        co_return std::unexpected(std::move(stored.error()));
    co_return ProviderTestResult{std::move(*models), std::move(suggested)};
}

runtime::Task<Result<AiStatus>> ProviderService::status(std::shared_ptr<keyring::KeyringService> secret_store) {
    auto settings = co_await store::get_settings(m_pool);
    if (!settings)
        co_return std::unexpected(std::move(settings.error()));
    AiStatus answer;
    answer.enabled = settings->enabled;
    answer.local_only = settings->local_only;
    {
        auto guard = co_await m_router_lock.lock();
        answer.providers = m_router.list_providers_with_cache(settings->config.provider_models);
    }
    if (!secret_store)
        co_return std::unexpected(AppError::setup("Keyring is not initialised."));
    auto probe = join_or_start_probe(m_key_probes, std::move(secret_store), router::ids_needing_keys(answer.providers));
    auto outcome = co_await probe->wait(m_key_probe_limit);
    if (!outcome)
        logging::warn(status_log_target, "AI keychain probe timed out; showing settings without saved keys");
    else if (!*outcome)
        logging::warn(status_log_target, "AI keychain probe failed", {{"error", outcome->error()}});
    else
        answer.providers_with_keys = std::move(**outcome);
    co_return answer;
}

} // namespace services::ai::providers
