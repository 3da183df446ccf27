// The provider section of the assistant's settings screen: a provider's live model list and its test.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// {"provider"}: the provider's live model list (sorted, each id once), saved as that provider's
// list of the settings, replacing only its own entry (ProviderService::list_models). The id is
// trimmed (blank: VALIDATION "Provider is required."); SETUP "Keyring is not initialised." without
// a secret store.
runtime::Task<Reply> provider_list_models(Context context);

// {"provider"}: whether the provider can be used (ProviderService::test), answered as
// {"ok":true,"models":[...],"defaultModel":...}. The id and the secret store as above.
runtime::Task<Reply> provider_test(Context context);

} // namespace commands::ai
