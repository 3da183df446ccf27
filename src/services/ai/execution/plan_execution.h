// What the user's word on a plan card sets going: recording a decision, typing an approved card's
// command into its terminal session, and running an approved MCP card's tool. The approval registry
// is consulted before anything is written or run and changed only after a decision was recorded.
#pragma once

#include <memory>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/plans/plan_registry.h"
#include "services/mcp/model.h"
#include "services/terminals/terminal_target.h"

namespace storage {
class Pool;
}
namespace services::mcp::bridge {
class McpBridge;
}

namespace services::ai::plan {

struct PlanDecision;

// Appends the decision's audit entry ("plan_approve", "plan_reject", "plan_edit", "plan_copy", or
// "plan_unknown" for any other outcome), then, with a run id, its "approval_resolved" run event;
// only when both were written does an approval (or an edit) or a rejection reach the registry, so a
// decision that cannot be recorded leaves the card as it was. Answers the decision.
runtime::Task<Result<PlanDecision>> record_decision(std::shared_ptr<storage::Pool> pool, PlanRegistry& registry,
                                                    PlanDecision decision);

// Claims the approved card (the registry's refusals, nothing written), appends the run's
// "command_execution_started" event, then types the command into the session the request names
// ("local" a local terminal, any other kind an SSH session). A failed write answers its error and
// leaves the card approved; once the bytes are sent the card has run, and the "plan_execute" audit
// entry, the session's "command_executed" timeline event and the "command_execution_dispatched"
// run event are best effort: a failure of one is logged and the execution still succeeds.
// `registry` must outlive the returned task.
runtime::Task<Result<void>> execute_shell(std::shared_ptr<storage::Pool> pool, PlanRegistry& registry,
                                          terminals::Terminals terminals, ShellExecution request);

// Runs an approved MCP card's tool once through the bridge: VALIDATION "MCP arguments must be valid
// JSON." for arguments the strict reader refuses, SETUP "MCP bridge is not attached." without a
// bridge, then the registry's refusals. The card counts as run once its tools/call request is about
// to go out, so a failure before that (the bridge's gate, the server's start or handshake) leaves it
// approved. The "mcp_plan_execute" audit entry after the call is best effort. Answers the call's
// result. `registry` must outlive the returned task.
runtime::Task<Result<mcp::model::McpCallResult>> execute_mcp(std::shared_ptr<storage::Pool> pool,
                                                             PlanRegistry& registry,
                                                             std::shared_ptr<mcp::bridge::McpBridge> bridge,
                                                             McpExecution request);

} // namespace services::ai::plan
