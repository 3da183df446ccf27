// The local coding-agent commands: ai_agent_runtimes_list finds the supported agent programs,
// ai_agent_handoff_preview prepares a task with its redacted context for one of them, and
// ai_agent_handoff_decide records the user's approval or rejection of that preview.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// No arguments. Answers the five supported programs in their fixed order (AgentRuntimeInfo), each
// searched for anew on the blocking pool; SETUP "Could not inspect local agent runtimes: " and the
// failure's text when the search does not finish.
runtime::Task<Reply> agent_runtimes_list(Context context);
// Argument "input": {"runtimeId","request"}. Resolves the installed program, refuses while the
// assistant is off or local-only, builds the request's context pack, asks the organization's
// policy, then parks the handoff and answers its preview (AgentHandoffPreview). A refusal parks
// nothing.
runtime::Task<Reply> agent_handoff_preview(Context context);
// Argument "input": {"handoffId","runtimeId","outcome"}. Records the decision, writes its audit
// entry and answers it (AgentHandoffDecision); the same decision again is answered and audited
// again.
runtime::Task<Reply> agent_handoff_decide(Context context);

} // namespace commands::ai
