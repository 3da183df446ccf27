// Assistant settings handlers and the start-up settings read.
#include "commands/ai/ai.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/ai/model/model_json.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_settings.h"
#include "storage/models/common.h"

namespace commands::ai {

namespace {

namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

// Takes the shared pointer by value so the coroutine's own frame keeps the orchestrator alive
// across both awaits, after install has returned.
runtime::Task<void> read_settings_at_start(std::shared_ptr<Orchestrator> orchestrator) {
    // A failure is dropped: the next read reports it to whoever asks.
    auto read = co_await store::get_settings(orchestrator->pool());
    // Without settings there is nothing to apply, so the orchestrator keeps the router and default
    // choice it already has.
    if (!read)
        co_return;
    co_await orchestrator->sync_settings(*read);
}

} // namespace

// Returns without waiting for the read, so a caller must not assume the stored settings are
// applied yet.
void install(std::shared_ptr<Orchestrator> orchestrator) {
    runtime::spawn(read_settings_at_start(std::move(orchestrator)));
}

// Returns an owned copy, because the trimmed view points into the caller's text: "  acme " gives
// "acme". The error is already a Reply, so a handler can pass it on through CO_TRY_ARG.
std::expected<std::string, Reply> required_provider(std::string_view given) {
    const std::string_view trimmed = storage::models::trim(given);
    if (trimmed.empty())
        return std::unexpected(Reply::reject(AppError::validation("Provider is required.")));
    return std::string(trimmed);
}

runtime::Task<Reply> settings_get(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto settings = co_await store::get_settings(orchestrator->pool());
    co_return answer(settings);
}

runtime::Task<Reply> settings_update(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto update = CO_TRY_ARG(context.arg<store::AiSettingsUpdate>("input"));
    // Saved through the orchestrator, not straight to the store, so the running router changes
    // with the row.
    auto saved = co_await orchestrator->update_settings(std::move(update));
    co_return answer(saved);
}

runtime::Task<Reply> context_preview(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<Orchestrator>("state"));
    auto request = CO_TRY_ARG(context.arg<services::ai::model::ChatRequest>("request"));
    auto text = co_await orchestrator->preview(std::move(request));
    co_return answer(text);
}

} // namespace commands::ai
