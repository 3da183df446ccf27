// Provider handlers: the live model list, fetched with the router's server address and saved.
#include "commands/ai/ai_providers.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/ai/ai.h"
#include "commands/secret_store.h"
#include "json/json.h"
#include "services/ai/model/model.h"
#include "services/ai/providers/model_catalog.h"
#include "services/ai/orchestrator.h"
#include "services/ai/providers/gemini.h"
#include "services/ai/providers/provider.h"

namespace commands::ai {

namespace {

using services::ai::orchestrator::Orchestrator;

// The compatible server's address as the router holds it, the lock held only for the copy.
runtime::Task<std::string> router_compatible_base_url(std::shared_ptr<Orchestrator> orchestrator) {
    auto guard = co_await orchestrator->router_lock().lock();
    co_return orchestrator->router().config().openai_compatible_base_url;
}

// Resolves the provider as a chat run would, without a saved default, and runs its check, both
// under the router lock.
runtime::Task<Result<void>> resolve_and_ping(std::shared_ptr<Orchestrator> orchestrator,
                                             std::shared_ptr<services::keyring::KeyringService> secret_store,
                                             services::ai::model::ChatRequest request,
                                             services::ai::store::ProviderModels saved) {
    auto guard = co_await orchestrator->router_lock().lock();
    auto resolved = co_await orchestrator->router().resolve(std::move(secret_store), request, std::nullopt, saved,
                                                            orchestrator->endpoints());
    if (!resolved)
        co_return std::unexpected(resolved.error());
    auto checked = co_await (*resolved)->ping();
    co_return checked;
}

} // namespace

runtime::Task<Reply> provider_list_models(Context context) {
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    const std::string provider = CO_TRY_ARG(required_provider(given_provider));
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    std::string base_url = co_await router_compatible_base_url(orchestrator);
    auto models = co_await services::ai::model_catalog::fetch_provider_models(
        orchestrator->endpoints(), provider, std::move(secret_store), std::move(base_url));
    if (!models)
        co_return Reply::reject(models.error());
    auto saved = co_await services::ai::store::save_provider_models(orchestrator->pool(), provider, *models);
    if (!saved)
        co_return Reply::reject(saved.error());
    co_return Reply::resolve(json::encode(*models));
}

runtime::Task<Reply> provider_test(Context context) {
    namespace catalog = services::ai::model_catalog;
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    const std::string provider = CO_TRY_ARG(required_provider(given_provider));
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));

    services::ai::model::ChatRequest request;
    request.provider = provider;
    // Settings that cannot be read leave no saved lists; the save below then reports the failure.
    services::ai::store::ProviderModels saved;
    auto settings = co_await services::ai::store::get_settings(orchestrator->pool());
    if (settings)
        saved = settings->config.provider_models;
    std::string base_url = co_await router_compatible_base_url(orchestrator);
    auto checked = co_await resolve_and_ping(orchestrator, secret_store, std::move(request), std::move(saved));
    if (!checked)
        co_return Reply::reject(checked.error());

    auto models = co_await catalog::fetch_provider_models(orchestrator->endpoints(), provider, secret_store,
                                                          std::move(base_url));
    if (!models)
        co_return Reply::reject(models.error());
    if (provider == "gemini") {
        // Gemini's list is the built-in one, so only a real request shows that the key works.
        const services::ai::providers::gemini::GeminiProvider gemini("gemini-2.0-flash", secret_store,
                                                                    orchestrator->endpoints());
        auto key_works = co_await gemini.check_key();
        if (!key_works)
            co_return Reply::reject(key_works.error());
    }
    auto suggested = catalog::suggest_default_model(provider, *models);
    auto stored = co_await services::ai::store::save_provider_models(orchestrator->pool(), provider, *models);
    if (!stored)
        co_return Reply::reject(stored.error());
    json::Record result = json::Record::object();
    result["ok"] = true;
    result["models"] = json::encode(*models);
    result["defaultModel"] = json::encode(suggested);
    co_return Reply::resolve(std::move(result));
}

} // namespace commands::ai
