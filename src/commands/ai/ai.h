// The assistant's settings: the start-up read, ai_settings_get, and the update record with its
// merge into the stored settings.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commands/context.h"
#include "runtime/task.h"
#include "services/ai/store/store_settings.h"

namespace services::ai::orchestrator {
class Orchestrator;
}

namespace commands::ai {

// Reads the settings in the background, which creates their row on a new database, and applies
// them to the orchestrator's router and default choice; a failed read is dropped.
void install(std::shared_ptr<services::ai::orchestrator::Orchestrator> orchestrator);

runtime::Task<Reply> settings_get(Context context);

// The provider id a provider command was given, trimmed; VALIDATION "Provider is required." when
// nothing remains.
std::expected<std::string, Reply> required_provider(std::string_view given);

// A settings change from the page. The three switches are required; every other absent or null key
// leaves the stored value, except the default provider and model, which it clears.
struct AiSettingsUpdate {
    bool enabled = false;
    std::optional<std::string> default_provider;
    std::optional<std::string> default_model;
    bool local_only = false;
    bool preview_context = false;
    std::optional<std::string> redaction_mode;
    std::optional<bool> include_host_notes;
    std::optional<std::uint32_t> context_char_budget;
    std::optional<services::ai::store::ModeModels> mode_models;
    std::optional<std::string> openai_compatible_base_url;
    std::optional<std::string> openai_compatible_model;

    bool operator==(const AiSettingsUpdate&) const = default;
};

// The smallest context budget a change may set.
inline constexpr std::uint32_t min_context_char_budget = 4000;

// The stored settings with the change applied: provider and model trimmed (blank clears them), the
// budget raised to the minimum, blank per-mode models dropped, the server address trimmed and its
// blank model "local". Id, time, provider model lists and auto-continue stay as stored.
services::ai::store::AiSettings merge_settings_update(services::ai::store::AiSettings stored,
                                                      const AiSettingsUpdate& update);

} // namespace commands::ai

// Read from an object (unknown keys skipped; "enabled", "localOnly", "previewContext" required in
// that order) or an array of exactly eleven values in declaration order. Defined in ai.cpp.
template <> struct json::Codec<commands::ai::AiSettingsUpdate> {
    static std::expected<commands::ai::AiSettingsUpdate, json::Error> decode(const nlohmann::json& value);
};
