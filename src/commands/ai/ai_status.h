// ai_status: whether the assistant is on, the provider list with its models, and which providers
// have an API key saved, answered within a time limit however long the secret store blocks.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// {"enabled","localOnly","providers","providersWithKeys"} (ProviderService::status): a call waits
// at most 8 s for the key probe, then answers without saved keys.
runtime::Task<Reply> status(Context context);

} // namespace commands::ai
