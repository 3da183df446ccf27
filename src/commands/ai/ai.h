// The assistant's settings: the start-up read, ai_settings_get and ai_settings_update; the context
// preview; and the provider id every provider command reads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "runtime/task.h"

namespace services::ai::orchestrator {
class Orchestrator;
}

namespace commands::ai {

// Reads the settings in the background, which creates their row on a new database, and applies
// them to the orchestrator's router and default choice; a failed read is dropped.
void install(std::shared_ptr<services::ai::orchestrator::Orchestrator> orchestrator);

runtime::Task<Reply> settings_get(Context context);
// The saved settings, already applied to the provider router.
runtime::Task<Reply> settings_update(Context context);
// The context a chat request would send, as text; works while the assistant is off.
runtime::Task<Reply> context_preview(Context context);

// The provider id a provider command was given, trimmed; VALIDATION "Provider is required." when
// nothing remains.
std::expected<std::string, Reply> required_provider(std::string_view given);

} // namespace commands::ai
