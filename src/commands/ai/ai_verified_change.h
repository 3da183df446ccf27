// The verified change commands: ai_verified_change_prepare turns a finished supervised agent run's
// patch into a proposal the user reviews, ai_verified_change_decide applies or drops it.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Argument "input": {"runId","workspacePath","patch"}. Vets the patch against the completed
// supervised run and the chosen Git work tree and answers its preview (VerifiedChangePreview)
// while the proposal waits for the decision; the work tree is not changed.
runtime::Task<Reply> verified_change_prepare(Context context);
// Argument "input": {"proposalId","patchHash","outcome"}. Rejects the proposal, or applies it under
// git's checks and reverses it when the whitespace check fails; answers the outcome
// (VerifiedChangeResult).
runtime::Task<Reply> verified_change_decide(Context context);

} // namespace commands::ai
