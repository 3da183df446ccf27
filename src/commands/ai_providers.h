// The provider section of the assistant's settings screen: a provider's live model list.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// {"provider"}: the provider's live model list (sorted, each id once), saved as that provider's
// list of the settings, replacing only its own entry. The id is trimmed (blank: VALIDATION
// "Provider is required."); the OpenAI-compatible base URL is the router's. A failed fetch or save
// is the answer, and a failed fetch saves nothing.
runtime::Task<Reply> provider_list_models(Context context);

} // namespace commands::ai
