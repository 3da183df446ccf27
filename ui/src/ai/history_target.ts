// The terminal a runbook is prepared for: the active session, the active tab's kind when it is a
// terminal of its own ("ssh" or "local"), and a label to show (the active host's, else the tab's
// title). A runbook can be prepared only when all three are known.
import type { SendContext } from "../stores/ai_panel_store";

export interface RunbookTarget {
  sessionId: string | null;
  sessionKind: "ssh" | "local" | null;
  label: string | null;
}

export function runbookTarget(context: SendContext): RunbookTarget {
  const kind = context.tab?.kind;
  return {
    sessionId: context.sessionId,
    sessionKind: kind === "ssh" || kind === "local" ? kind : null,
    label: context.host?.label ?? context.tab?.title ?? null,
  };
}

export function targetComplete(target: RunbookTarget): target is { sessionId: string; sessionKind: "ssh" | "local"; label: string } {
  return target.sessionId !== null && target.sessionKind !== null && target.label !== null;
}
