// ai_provider_set_key and ai_provider_clear_key.
#include "commands/ai/ai_keys.h"

#include <string>
#include <utility>

#include "commands/ai/ai.h"
#include "commands/secret_store.h"
#include "services/ai/store/keyring_secrets.h"

namespace commands::ai {

runtime::Task<Reply> provider_set_key(Context context) {
    // Both arguments are decoded before either is looked at, as for every command.
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    // Not const, unlike the provider text, so that the key can be moved into the store call
    // instead of copied.
    auto api_key = CO_TRY_ARG(context.arg<std::string>("apiKey"));
    // Checked before the secret store is fetched, so a blank provider gets its own message even
    // when there is no store.
    auto provider = CO_TRY_ARG(required_provider(given_provider));
    auto store = CO_TRY_ARG(secret_store(context));
    auto stored = co_await services::ai::keyring_secrets::store_api_key_async(std::move(store), std::move(provider),
                                                                              std::move(api_key));
    co_return answer(stored);
}

runtime::Task<Reply> provider_clear_key(Context context) {
    const auto given_provider = CO_TRY_ARG(context.arg<std::string>("provider"));
    // Trimmed by the same function as when saving, so " acme " removes the key that was saved for
    // "acme".
    auto provider = CO_TRY_ARG(required_provider(given_provider));
    auto store = CO_TRY_ARG(secret_store(context));
    auto removed = co_await services::ai::keyring_secrets::delete_api_key_async(std::move(store), std::move(provider));
    co_return answer(removed);
}

} // namespace commands::ai
