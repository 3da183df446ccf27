// ai_status: whether the assistant is on, the provider list with its models, and which providers
// have an API key saved, answered within a time limit however long the secret store blocks.
#pragma once

#include <chrono>

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// How long a call waits for the key probe before it answers without saved keys.
inline constexpr std::chrono::steady_clock::duration key_probe_limit = std::chrono::seconds(8);

// {"enabled","localOnly","providers","providersWithKeys"}.
runtime::Task<Reply> status(Context context);

// status with another wait limit (tests shorten it).
runtime::Task<Reply> status_within(Context context, std::chrono::steady_clock::duration probe_limit);

} // namespace commands::ai
