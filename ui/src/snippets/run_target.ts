// The run-target rule: which session a snippet (and later the quick command) writes into. The
// session's kind comes from where its id lives: a local pane's terminal, or an SSH session.
import type { SessionInfo } from "../bridge";
import { type TabRecord, isTerminalTab } from "../tabs/tab_model";

export type RunTarget =
  | { ok: false; reason: string }
  | { ok: true; sessionId: string; kind: "ssh" | "local"; label: string };

export interface RunTargetInput {
  tabs: readonly TabRecord[];
  activeTabId: string | null;
  activeSessionId: string | null;
  sessions: Readonly<Record<string, SessionInfo>>;
}

export const NO_SESSION_REASON = "Select an active session before running a snippet.";

const USABLE: ReadonlySet<unknown> = new Set(["connected", "running"]);

function refuse(reason: string): RunTarget {
  return { ok: false, reason };
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// The terminal pane that shows the session, in any tab.
function paneOf(tabs: readonly TabRecord[], sessionId: string) {
  for (const tab of tabs) {
    if (!isTerminalTab(tab)) continue;
    for (const pane of Object.values(tab.panes)) if (pane.sessionId === sessionId) return pane;
  }
  return undefined;
}

export function resolveRunTarget({ tabs, activeTabId, activeSessionId, sessions }: RunTargetInput): RunTarget {
  const tab = activeTabId === null ? undefined : tabs.find((entry) => entry.id === activeTabId);
  if (tab === undefined) return refuse(NO_SESSION_REASON);
  const session = activeSessionId === null ? undefined : sessions[activeSessionId];
  const pane = activeSessionId === null ? undefined : paneOf(tabs, activeSessionId);
  const status = session?.status ?? pane?.status;
  const hostLabel = text(session?.hostLabel) ?? text(pane?.hostLabel);

  if (tab.kind === "sftp" || tab.kind === "forwards") {
    if (activeSessionId === null) {
      return refuse("The Files and Port forwards tabs do not run snippets. Switch to the SSH tab.");
    }
    if (!USABLE.has(status)) return refuse("Connect the SSH session before running a snippet.");
    return { ok: true, sessionId: activeSessionId, kind: "ssh", label: hostLabel ?? text(tab.title) ?? "SSH" };
  }
  if (activeSessionId === null) return refuse(NO_SESSION_REASON);
  if (!USABLE.has(status)) return refuse("Connect the focused session before running a snippet.");
  if (pane?.kind === "local") return { ok: true, sessionId: activeSessionId, kind: "local", label: "Local" };
  const label = hostLabel ?? (isTerminalTab(tab) ? text(tab.title) : null) ?? "Active session";
  return { ok: true, sessionId: activeSessionId, kind: "ssh", label };
}
