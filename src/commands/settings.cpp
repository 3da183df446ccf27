// Settings handlers: read the record (creating its row on first use) or replace it.
#include "commands/settings.h"

#include "storage/app_state.h"
#include "storage/repositories/settings.h"

namespace commands::settings {

namespace {

namespace store = storage::repositories::settings;

} // namespace

runtime::Task<Reply> get_settings(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto settings = co_await store::get_settings(state->pool);
    co_return answer(settings);
}

runtime::Task<Reply> update_settings(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<storage::models::SettingsInput>("input"));
    auto settings = co_await store::update_settings(state->pool, std::move(input));
    co_return answer(settings);
}

} // namespace commands::settings
