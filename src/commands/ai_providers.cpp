// Provider handlers: the live model list, fetched with the router's server address and saved.
#include "commands/ai_providers.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/secret_store.h"
#include "services/ai/model_catalog.h"
#include "services/ai/orchestrator.h"
#include "storage/models/common.h"

namespace commands::ai {

namespace {

using services::ai::orchestrator::Orchestrator;

// The compatible server's address as the router holds it, the lock held only for the copy.
runtime::Task<std::string> router_compatible_base_url(std::shared_ptr<Orchestrator> orchestrator) {
    auto guard = co_await orchestrator->router_lock().lock();
    co_return orchestrator->router().config().openai_compatible_base_url;
}

} // namespace

runtime::Task<Reply> provider_list_models(Context context) {
    auto provider_arg = CO_TRY_ARG(context.arg<std::string>("provider"));
    const std::string provider(storage::models::trim(provider_arg));
    if (provider.empty())
        co_return Reply::reject(AppError::validation("Provider is required."));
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

} // namespace commands::ai
