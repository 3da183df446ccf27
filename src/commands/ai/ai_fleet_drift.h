// The fleet drift commands: ai_fleet_drift_preview checks a request to compare hosts with a
// reference and parks it for the user's decision.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

runtime::Task<Reply> fleet_drift_preview(Context context);

} // namespace commands::ai
