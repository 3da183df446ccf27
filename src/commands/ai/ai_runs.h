// The AI run history and audit commands: ai_runs_list, ai_run_get and ai_audit_list read the run
// journal and the audit trail over the orchestrator's pool; nothing is written.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "limit" (default 20), "status", "workspaceId" (each optional). Answers the runs,
// newest start first.
runtime::Task<Reply> runs_list(Context context);
// Arguments: "runId". Answers the run with its events (an AiRunView); NOT_FOUND "AI run was not
// found." for an unknown or blank id.
runtime::Task<Reply> run_get(Context context);
// Arguments: "limit" (default 50). Answers the newest audit entries of the whole trail as stored.
runtime::Task<Reply> audit_list(Context context);

} // namespace commands::ai
