// Provider handlers: the live model list and the provider test.
#include "commands/ai/ai_providers.h"

#include <string>
#include <utility>

#include "commands/ai/ai.h"
#include "commands/secret_store.h"
#include "services/ai/orchestrator.h"
#include "json/json.h"

// Serves the provider calls of the settings screen. Both handlers check the provider id first,
// then fetch the secret store and the orchestrator, and let its provider service do the work. A
// service error becomes a rejection in answer, so this codec only ever encodes a successful test.
// The specialization has to stand before provider_test, where answer first needs it for this type.
template <> struct json::Codec<services::ai::providers::ProviderTestResult> {
    // {"ok":true,"models":[...],"defaultModel":...}: a test that fails answers an error instead.
    static json::Record encode(const services::ai::providers::ProviderTestResult& result) {
        json::Record record = json::Record::object();
        record["ok"] = true;
        record["models"] = json::encode(result.models);
        record["defaultModel"] = json::encode(result.default_model);
        return record;
    }
};

namespace commands::ai {

using services::ai::orchestrator::Orchestrator;

runtime::Task<Reply> provider_list_models(Context context) {
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    // Checked before the secret store is looked up, so a blank id gets its own error even when
    // there is no store either.
    std::string provider = CO_TRY_ARG(required_provider(given_provider));
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    // Both arguments are moved into the call and must not be read after it.
    auto models = co_await orchestrator->providers().list_models(std::move(provider), std::move(secret_store));
    co_return answer(models);
}

runtime::Task<Reply> provider_test(Context context) {
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    std::string provider = CO_TRY_ARG(required_provider(given_provider));
    // A missing secret store ends the call here, before any provider is contacted.
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto tested = co_await orchestrator->providers().test(std::move(provider), std::move(secret_store));
    co_return answer(tested);
}

} // namespace commands::ai
