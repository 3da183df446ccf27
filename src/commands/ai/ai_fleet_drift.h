// The fleet drift commands: ai_fleet_drift_preview checks a request to compare hosts with a
// reference and parks it for the user's decision; ai_fleet_drift_decide rejects it, or approves it
// and answers the report.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

runtime::Task<Reply> fleet_drift_preview(Context context);
runtime::Task<Reply> fleet_drift_decide(Context context);

} // namespace commands::ai
