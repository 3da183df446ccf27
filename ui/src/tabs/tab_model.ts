// Records of the tab store: tabs, their panes, session statuses, and the focused-pane mirror.
import type { ConnectRequest, SessionStatus } from "../bridge";
import { newTabId } from "../lib/ids";
import { type LayoutNode, leaf } from "./layout_tree";
import { type TabKind, tabKind } from "./tab_kinds";

export type { SessionStatus, TabKind };

export type Timer = ReturnType<typeof setTimeout>;

export interface PaneRecord {
  paneId: string;
  kind: TabKind;
  sessionId: string | null;
  hostId: string | null;
  hostLabel: string | null;
  status: SessionStatus;
  // The request an SSH pane was opened with, without any password.
  cachedRequest: ConnectRequest | null;
  reconnectAttempts: number;
  reconnectTimer: Timer | null;
}

export interface TabRecord {
  id: string;
  kind: TabKind;
  title: string;
  layout: LayoutNode;
  focusedPaneId: string;
  panes: Record<string, PaneRecord>;
  // Tool tabs: the host and the SSH session the tab was opened from.
  linkedSessionId: string | null;
  // Terminal tabs: copies of the focused pane's fields (see mirrorFocusedPane).
  sessionId: string | null;
  hostId: string | null;
  hostLabel: string | null;
  status: SessionStatus;
  reconnectAttempts: number;
  reconnectTimer: Timer | null;
  cachedRequest: ConnectRequest | null;
}

export const LIVE_STATUSES: ReadonlySet<SessionStatus> = new Set([
  "connected",
  "connecting",
  "authenticating",
  "opening_pty",
]);

export function isToolKind(kind: TabKind): boolean {
  return tabKind(kind).role === "tool";
}

export function isTerminalTab(tab: TabRecord): boolean {
  return !isToolKind(tab.kind);
}

export function hasLivePane(tab: TabRecord): boolean {
  return Object.values(tab.panes).some((pane) => LIVE_STATUSES.has(pane.status));
}

// A local terminal's status in session terms.
export function localStatusAsSession(status: unknown): SessionStatus {
  switch (status) {
    case "starting":
      return "connecting";
    case "running":
      return "connected";
    case "exited":
      return "disconnected";
    case "failed":
      return "failed";
    default:
      return "idle";
  }
}

const SESSION_STATUSES: ReadonlySet<string> = new Set([
  "idle",
  "connecting",
  "authenticating",
  "opening_pty",
  "connected",
  "reconnecting",
  "disconnecting",
  "disconnected",
  "failed",
]);

export function asSessionStatus(value: unknown): SessionStatus {
  return typeof value === "string" && SESSION_STATUSES.has(value) ? (value as SessionStatus) : "idle";
}

// A terminal tab shows its focused pane's session, host and status; tool tabs are left as they are.
export function mirrorFocusedPane(tab: TabRecord): TabRecord {
  if (!isTerminalTab(tab)) return tab;
  const pane = tab.panes[tab.focusedPaneId];
  if (pane === undefined) {
    return {
      ...tab,
      sessionId: null,
      hostId: null,
      hostLabel: tab.title,
      status: "idle",
      reconnectAttempts: 0,
      reconnectTimer: null,
      cachedRequest: null,
    };
  }
  return {
    ...tab,
    sessionId: pane.sessionId,
    hostId: pane.hostId,
    hostLabel: pane.hostLabel,
    status: pane.status,
    reconnectAttempts: pane.reconnectAttempts,
    reconnectTimer: pane.reconnectTimer,
    cachedRequest: pane.cachedRequest,
  };
}

export function emptyPane(paneId: string, kind: TabKind, fields: Partial<PaneRecord> = {}): PaneRecord {
  return {
    paneId,
    kind,
    sessionId: null,
    hostId: null,
    hostLabel: kind === "local" ? "Local" : null,
    status: "idle",
    cachedRequest: null,
    reconnectAttempts: 0,
    reconnectTimer: null,
    ...fields,
  };
}

// A new tab holding one pane; fields override the defaults (a tool tab's host and status).
export function newTab(kind: TabKind, title: string, pane: PaneRecord, fields: Partial<TabRecord> = {}): TabRecord {
  return mirrorFocusedPane({
    id: newTabId(),
    kind,
    title,
    layout: leaf(pane.paneId),
    focusedPaneId: pane.paneId,
    panes: { [pane.paneId]: pane },
    linkedSessionId: null,
    sessionId: null,
    hostId: null,
    hostLabel: null,
    status: "idle",
    reconnectAttempts: 0,
    reconnectTimer: null,
    cachedRequest: null,
    ...fields,
  });
}

// The focused pane of an SSH tab when it holds no session (a restored tab, or a pane whose session
// was removed): a connect of the tab's host goes there rather than to a new tab.
export function emptySshPane(tab: TabRecord): { tabId: string; paneId: string } | null {
  if (tab.kind !== "ssh") return null;
  const pane = tab.panes[tab.focusedPaneId];
  return pane === undefined || pane.sessionId !== null ? null : { tabId: tab.id, paneId: pane.paneId };
}

// Whether an SSH tab offers "Reconnect": it is disconnected or failed, and it either still holds
// its session or its host is still saved.
export function offersReconnect(tab: TabRecord, hostSaved: boolean): boolean {
  if (tab.kind !== "ssh" || (tab.status !== "disconnected" && tab.status !== "failed")) return false;
  return tab.sessionId !== null || hostSaved;
}
