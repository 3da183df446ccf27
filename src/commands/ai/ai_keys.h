// Provider API keys: ai_provider_set_key saves one in the secret store, ai_provider_clear_key
// removes it. Neither logs its arguments.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "provider" (text, trimmed; blank: VALIDATION "Provider is required."), "apiKey"
// (text, trimmed by the store; blank: VALIDATION "API key cannot be empty."). Stores the key under
// "ai:" + provider and answers null; SETUP "Keyring is not initialised." without a secret store,
// the store's KEYCHAIN error when it cannot write.
runtime::Task<Reply> provider_set_key(Context context);

// Arguments: "provider" (text, trimmed, required). Removes the key (a missing one counts as
// removed) and answers null.
runtime::Task<Reply> provider_clear_key(Context context);

} // namespace commands::ai
