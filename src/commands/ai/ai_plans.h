// Plan card decisions and execution. ai_plan_approve records the user's decision and, for an
// approval or a rejection, tells the approval registry; ai_plan_execute types an approved card's
// command into its terminal session once, after the registry has matched the request to the card.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

runtime::Task<Reply> plan_approve(Context context);
runtime::Task<Reply> plan_execute(Context context);

} // namespace commands::ai
