// The assistant's built-in tools: ai_tools_list answers the tools a chat mode may use.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "mode" (text, required; matched exactly). Answers the mode's tools in order as a JSON
// array of {"id","name","description","riskClass","requiresApproval"}, "id" and "name" both the
// tool's name. Needs no state object, ignores the AI settings and never fails once decoded.
runtime::Task<Reply> tools_list(Context context);

} // namespace commands::ai
