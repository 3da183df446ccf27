// The provider section of the assistant's settings screen: a provider's live model list and its test.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// {"provider"}: the provider's live model list (sorted, each id once), saved as that provider's
// list of the settings, replacing only its own entry. The id is trimmed (blank: VALIDATION
// "Provider is required."); the OpenAI-compatible base URL is the router's. A failed fetch or save
// is the answer, and a failed fetch saves nothing.
runtime::Task<Reply> provider_list_models(Context context);

// {"provider"}: whether the provider can be used. It is resolved as a chat run would resolve it
// (no saved default) and checked without network, then its list is fetched (Gemini's key is then
// tried with one minimal request), saved as for provider_list_models and answered with the
// catalogue's suggested default: {"ok":true,"models":[...],"defaultModel":...}. The saved default
// provider and model are left alone; a failure saves nothing.
runtime::Task<Reply> provider_test(Context context);

} // namespace commands::ai
