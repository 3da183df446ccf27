// The incident replay command: ai_incident_replay_generate rebuilds one AI run for review over the
// orchestrator's database pool, so it works while the assistant is switched off.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Argument: "runId" (text). Answers the replay, or its error.
runtime::Task<Reply> incident_replay_generate(Context context);

} // namespace commands::ai
