// ai_status and its shared key probe.
#include "commands/ai/ai_status.h"

#include <chrono>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/secret_store.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/orchestrator.h"
#include "services/ai/providers/router_json.h"
#include "services/ai/store/store_settings.h"

namespace commands::ai {

namespace {

namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;
using services::keyring::KeyringService;

constexpr std::string_view status_log_target = "harbrek_terminal_lib::commands::ai";
// How long a call waits for the key probe, counted from when it begins to wait.
constexpr std::chrono::steady_clock::duration key_probe_limit = std::chrono::seconds(8);

// The ids with a key saved, or the description of why the probe broke off.
using ProbeOutcome = std::expected<std::vector<std::string>, std::string>;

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
struct RunningProbes {
    std::mutex mutex;
    std::map<const KeyringService*, std::shared_ptr<KeyProbe>> probes;
};

RunningProbes& running_probes() {
    static RunningProbes running;
    return running;
}

ProbeOutcome probe_keys(const std::shared_ptr<KeyringService>& secret_store, const std::vector<std::string>& ids) {
    try {
        std::vector<std::string> with_keys;
        for (const std::string& id : ids) {
            // The key itself is dropped here; only the id leaves the probe.
            if (services::ai::keyring_secrets::load_api_key(secret_store, id))
                with_keys.push_back(id);
        }
        return with_keys;
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

// The probe running for this store, or a new one started with these ids.
std::shared_ptr<KeyProbe> join_or_start_probe(std::shared_ptr<KeyringService> secret_store,
                                              std::vector<std::string> ids) {
    auto& running = running_probes();
    std::lock_guard lock(running.mutex);
    auto& slot = running.probes[secret_store.get()];
    if (slot)
        return slot;
    auto probe = std::make_shared<KeyProbe>();
    slot = probe;
    runtime::spawn_blocking_detached([probe, secret_store = std::move(secret_store), ids = std::move(ids)] {
        auto outcome = probe_keys(secret_store, ids);
        {
            auto& registry = running_probes();
            std::lock_guard registry_lock(registry.mutex);
            if (auto found = registry.probes.find(secret_store.get());
                found != registry.probes.end() && found->second == probe)
                registry.probes.erase(found);
        }
        probe->finish(std::move(outcome));
    });
    return probe;
}

} // namespace

runtime::Task<Reply> status(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto settings = co_await store::get_settings(orchestrator->pool());
    if (!settings)
        co_return Reply::reject(settings.error());
    std::vector<services::ai::model::ProviderInfo> providers;
    {
        auto guard = co_await orchestrator->router_lock().lock();
        providers = orchestrator->router().list_providers_with_cache(settings->config.provider_models);
    }
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto probe = join_or_start_probe(std::move(secret_store), services::ai::router::ids_needing_keys(providers));
    auto outcome = co_await probe->wait(key_probe_limit);

    std::vector<std::string> with_keys;
    if (!outcome)
        logging::warn(status_log_target, "AI keychain probe timed out; showing settings without saved keys");
    else if (!*outcome)
        logging::warn(status_log_target, "AI keychain probe failed", {{"error", outcome->error()}});
    else
        with_keys = std::move(**outcome);

    json::Record answer = json::Record::object();
    answer["enabled"] = settings->enabled;
    answer["localOnly"] = settings->local_only;
    json::Record list = json::Record::array();
    for (const auto& info : providers)
        list.push_back(json::encode(info));
    answer["providers"] = std::move(list);
    answer["providersWithKeys"] = std::move(with_keys);
    co_return Reply::resolve(std::move(answer));
}

} // namespace commands::ai
