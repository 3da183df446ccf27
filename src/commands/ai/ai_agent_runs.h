// The supervised agent run commands: ai_agent_run_start starts the analysis-only run of an approved
// coding-agent handoff, ai_agent_run_stop stops one.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Argument "input": {"handoffId","runId"} (or the two as an array). Claims the approved handoff for
// the run id, records the run's start and answers it (AgentRunStartResponse) without waiting for
// the agent, whose status and output come as "ai:agent-run" events.
runtime::Task<Reply> agent_run_start(Context context);
// Argument "runId". Answers true when an active run was signalled (the request recorded), false,
// writing nothing, when none has the id.
runtime::Task<Reply> agent_run_stop(Context context);

} // namespace commands::ai
