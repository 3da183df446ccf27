// ai_provider_set_key and ai_provider_clear_key. The secret store blocks, so its calls run on the
// blocking pool.
#include "commands/ai/ai_keys.h"

#include <string>
#include <utility>

#include "commands/ai/ai.h"
#include "commands/secret_store.h"
#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"

namespace commands::ai {

runtime::Task<Reply> provider_set_key(Context context) {
    // Both arguments are decoded before either is looked at, as for every command.
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    auto api_key = CO_TRY_ARG(context.arg<std::string>("apiKey"));
    auto provider = CO_TRY_ARG(required_provider(given_provider));
    auto store = CO_TRY_ARG(secret_store(context));
    auto job = [store = std::move(store), provider = std::move(provider), api_key = std::move(api_key)] {
        return services::ai::keyring_secrets::store_api_key(store, provider, api_key);
    };
    auto stored = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(stored);
}

runtime::Task<Reply> provider_clear_key(Context context) {
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    auto provider = CO_TRY_ARG(required_provider(given_provider));
    auto store = CO_TRY_ARG(secret_store(context));
    auto job = [store = std::move(store), provider = std::move(provider)] {
        return services::ai::keyring_secrets::delete_api_key(store, provider);
    };
    auto removed = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(removed);
}

} // namespace commands::ai
