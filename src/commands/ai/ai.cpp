// Assistant settings handlers, the start-up settings read and the update merge.
#include "commands/ai/ai.h"

#include <algorithm>
#include <utility>

#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "storage/models/common.h"

namespace commands::ai {

namespace {

namespace store = services::ai::store;
using services::ai::orchestrator::Orchestrator;

runtime::Task<void> read_settings_at_start(std::shared_ptr<Orchestrator> orchestrator) {
    // A failure is dropped: the next read reports it to whoever asks.
    auto read = co_await store::get_settings(orchestrator->pool());
    if (!read)
        co_return;
    co_await orchestrator->sync_settings(*read);
}

} // namespace

void install(std::shared_ptr<Orchestrator> orchestrator) {
    runtime::spawn(read_settings_at_start(std::move(orchestrator)));
}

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

store::AiSettings merge_settings_update(store::AiSettings stored, const AiSettingsUpdate& update) {
    using storage::models::optional; // trims Unicode white space; nothing left is absent
    stored.enabled = update.enabled;
    stored.default_provider = optional(update.default_provider);
    stored.default_model = optional(update.default_model);
    stored.local_only = update.local_only;
    stored.preview_context = update.preview_context;
    if (update.redaction_mode)
        stored.redaction_mode = *update.redaction_mode;
    auto& config = stored.config;
    if (update.include_host_notes)
        config.include_host_notes = *update.include_host_notes;
    if (update.context_char_budget)
        config.context_char_budget = std::max(*update.context_char_budget, min_context_char_budget);
    if (update.mode_models) {
        config.mode_models.clear();
        for (const auto& [mode, model] : *update.mode_models)
            if (optional(model))
                config.mode_models.emplace(mode, model);
    }
    if (update.openai_compatible_base_url)
        config.openai_compatible_base_url = optional(update.openai_compatible_base_url).value_or(std::string());
    if (update.openai_compatible_model)
        config.openai_compatible_model =
            optional(update.openai_compatible_model).value_or(std::string(store::default_openai_compatible_model()));
    return stored;
}

} // namespace commands::ai

std::expected<commands::ai::AiSettingsUpdate, json::Error>
json::Codec<commands::ai::AiSettingsUpdate>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "AiSettingsUpdate");
    commands::ai::AiSettingsUpdate update;
    reader.field("enabled", update.enabled);
    reader.optional_field("defaultProvider", update.default_provider);
    reader.optional_field("defaultModel", update.default_model);
    reader.field("localOnly", update.local_only);
    reader.field("previewContext", update.preview_context);
    reader.optional_field("redactionMode", update.redaction_mode);
    reader.optional_field("includeHostNotes", update.include_host_notes);
    reader.optional_field("contextCharBudget", update.context_char_budget);
    reader.optional_field("modeModels", update.mode_models);
    reader.optional_field("openaiCompatibleBaseUrl", update.openai_compatible_base_url);
    reader.optional_field("openaiCompatibleModel", update.openai_compatible_model);
    return reader.finish(std::move(update));
}
