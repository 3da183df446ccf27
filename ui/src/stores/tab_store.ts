// The tab store: open tabs and their panes, the live SSH session records, the active tab and
// session, and every operation that opens, closes, splits or binds. Store updates apply to the
// state as it stands when a command answers, so changes made meanwhile are kept.
import { createStore } from "zustand/vanilla";
import {
  type ConnectRequest,
  type SessionInfo,
  localPtyClose,
  localPtyOpen,
  sessionsList,
  sshConnect,
  sshDisconnect,
} from "../bridge";
import { newPaneId } from "../lib/ids";
import { type SplitDirection, MAX_PANES, firstLeafId, leafIds, removeLeaf, setSplitRatio, splitLeaf } from "../tabs/layout_tree";
import type { TabDescriptor } from "../tabs/stored_tabs";
import { tabsFromDescriptors } from "../tabs/stored_tabs";
import { type ToolKind, tabKind } from "../tabs/tab_kinds";
import {
  type PaneRecord,
  type SessionStatus,
  type TabRecord,
  LIVE_STATUSES,
  asSessionStatus,
  emptyPane,
  hasLivePane,
  isTerminalTab,
  localStatusAsSession,
  mirrorFocusedPane,
  newTab,
} from "../tabs/tab_model";
import { type ScopedError, scopedError } from "./scoped_error";
import { messageOf, settingsStore } from "./settings_store";

export interface TabState {
  sessions: Record<string, SessionInfo>;
  tabs: TabRecord[];
  activeTabId: string | null;
  activeSessionId: string | null;
  // The last failure of an SSH operation, with the host (and session) it concerns.
  lastError: ScopedError | null;

  refresh(): Promise<void>;
  openSshTab(request: ConnectRequest): Promise<SessionInfo | null>;
  openLocalTab(shell?: string | null): Promise<void>;
  // Activates the tool tab of that kind for the host (any one of the kind when no host is given),
  // else opens one titled by the registry, linked to the given session, which becomes the active
  // session when there is one.
  openToolTab(kind: ToolKind, hostId: string | null, hostLabel: string, linkedSessionId: string | null): void;
  openFilesTab(hostId: string, hostLabel: string, linkedSessionId: string | null): void;
  openForwardsTab(hostId: string, hostLabel: string, linkedSessionId: string | null): void;
  openDeployTab(hostId: string | null): void;
  // Answers whether the tab was removed; a terminal tab with a live pane stays.
  closeTab(id: string): boolean;
  disconnect(sessionId: string): Promise<void>;
  removeSession(sessionId: string): void;
  setActiveTab(id: string): void;
  setFocusedPane(tabId: string, paneId: string): void;
  // Answers the new pane's id, or null when refused.
  splitFocusedPane(direction: SplitDirection): string | null;
  closeFocusedPane(): void;
  setPaneRatio(tabId: string, splitId: string, ratio: number): void;
  bindSshSessionToPane(tabId: string, paneId: string, request: ConnectRequest): Promise<SessionInfo>;
  bindLocalShellToPane(tabId: string, paneId: string, shell?: string | null): Promise<void>;
  // Replaces an empty tab list with the stored tabs; answers whether it did.
  restore(descriptors: readonly TabDescriptor[], activeId: string | null): boolean;

  applyStatus(sessionId: string, status: SessionStatus, reason?: string | null): void;
  applyLocalStatus(sessionId: string, status: unknown): void;
  applyError(sessionId: string, message: string): void;
  scheduleReconnect(sessionId: string, reason: string): void;
  cancelReconnect(sessionId: string): void;
  // A password, when given, goes into the request sent, never into the kept one.
  reconnectNow(sessionId: string, password?: string | null): Promise<SessionInfo | null>;
  // Whether a pane or the session records hold the session.
  showsSession(sessionId: string): boolean;
  // The user refused the server key of this session's connect.
  noteHostKeyRejected(sessionId: string): void;
}

const SSH_FAILURE = "The SSH command failed.";
const LOCAL_LABEL = "Local";
const MAX_RECONNECT_ATTEMPTS = 6;
const RECONNECT_BASE_DELAY_MS = 1000;
const RECONNECT_MAX_DELAY_MS = 30000;

// The keys of a connect request a pane keeps to connect again: never the password.
const KEPT_REQUEST_KEYS = [
  "hostId",
  "hostLabel",
  "address",
  "port",
  "username",
  "authMethod",
  "privateKey",
  "keyFingerprint",
  "cols",
  "rows",
] as const;

export function keptRequest(request: ConnectRequest): ConnectRequest {
  const kept: Partial<Record<(typeof KEPT_REQUEST_KEYS)[number], unknown>> = {};
  for (const key of KEPT_REQUEST_KEYS) if (key in request) kept[key] = request[key];
  return kept as ConnectRequest;
}

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

// The session a tab acts on: a tool tab's linked session, else the terminal tab's own.
function sessionOfTab(tab: TabRecord | undefined): string | null {
  if (tab === undefined) return null;
  return isTerminalTab(tab) ? tab.sessionId : tab.linkedSessionId;
}

function findTab(tabs: readonly TabRecord[], id: string | null): TabRecord | undefined {
  return id === null ? undefined : tabs.find((tab) => tab.id === id);
}

// The SSH tab a connect of the host goes to instead of a new one: among the host's SSH tabs, one
// with a live pane, else one whose pane still holds a (dropped) session; with the pane concerned.
// A tab whose panes hold no session (a restored one) is never taken.
export function sshTabFor(tabs: readonly TabRecord[], hostId: string | null): { tab: TabRecord; pane: PaneRecord } | undefined {
  let held: { tab: TabRecord; pane: PaneRecord } | undefined;
  for (const tab of tabs) {
    if (tab.kind !== "ssh" || tab.hostId !== hostId) continue;
    // The focused pane first, then the others in order.
    const panes = [tab.panes[tab.focusedPaneId], ...Object.values(tab.panes)].filter((pane) => pane !== undefined);
    for (const pane of panes) {
      if (pane.sessionId === null) continue;
      if (LIVE_STATUSES.has(pane.status)) return { tab, pane };
      held ??= { tab, pane };
    }
  }
  return held;
}

// The host a session belongs to, as the page knows it.
function hostOfSession(state: Pick<TabState, "tabs" | "sessions">, sessionId: string): string | null {
  return paneHolding(state.tabs, sessionId)?.pane.hostId ?? text(state.sessions[sessionId]?.hostId);
}

export function paneHolding(tabs: readonly TabRecord[], sessionId: string): { tab: TabRecord; pane: PaneRecord } | undefined {
  for (const tab of tabs) {
    if (!isTerminalTab(tab)) continue;
    for (const pane of Object.values(tab.panes)) if (pane.sessionId === sessionId) return { tab, pane };
  }
  return undefined;
}

// Applies `change` to every pane of a terminal tab that holds the session, mirroring each tab.
function mapSessionPanes(
  tabs: readonly TabRecord[],
  sessionId: string,
  change: (pane: PaneRecord) => PaneRecord,
): TabRecord[] {
  return tabs.map((tab) => {
    if (!isTerminalTab(tab) || !Object.values(tab.panes).some((pane) => pane.sessionId === sessionId)) return tab;
    const panes = { ...tab.panes };
    for (const [id, pane] of Object.entries(panes)) if (pane.sessionId === sessionId) panes[id] = change(pane);
    return mirrorFocusedPane({ ...tab, panes });
  });
}

function mapTab(tabs: readonly TabRecord[], id: string, change: (tab: TabRecord) => TabRecord): TabRecord[] {
  return tabs.map((tab) => (tab.id === id ? mirrorFocusedPane(change(tab)) : tab));
}

function clearTimer(pane: PaneRecord): void {
  if (pane.reconnectTimer !== null) clearTimeout(pane.reconnectTimer);
}

// A reconnect in flight. The new session's id is learnt only from the answer, so its status events
// are tied to it by the first session id that no pane shows (as the connect flow does), and a
// failed attempt knows why it failed: the reason of its "failed" status, or the user's refusal of
// the server key.
interface ReconnectAttempt {
  sessionId: string | null;
  failedReason: string | null;
  hostKeyRejected: boolean;
}

// An attempt that failed to reach the host is followed by the next one; one whose server key the
// user refused, or whose authentication failed, or that failed before any event, is not.
export function retriesAfter(attempt: ReconnectAttempt): string | null {
  if (attempt.hostKeyRejected) return null;
  return attempt.failedReason === "network" || attempt.failedReason === "unknown" ? attempt.failedReason : null;
}

// A new SSH session of a host links the host's tool tabs that follow a session and have none to
// work on: linked to no session (a restored tab) or to one the store no longer holds (ended, or
// reconnected under a new id). A tab linked to a session still held keeps it.
function linkToolTabs(tabs: TabRecord[], sessions: Record<string, SessionInfo>, hostId: string | null, sessionId: string): TabRecord[] {
  if (hostId === null) return tabs;
  const unlinked = (tab: TabRecord) => tab.linkedSessionId === null || sessions[tab.linkedSessionId] === undefined;
  return tabs.map((tab) =>
    tabKind(tab.kind).followsSession === true && tab.hostId === hostId && unlinked(tab) ? { ...tab, linkedSessionId: sessionId } : tab,
  );
}

function localRequest(shell: string | null | undefined) {
  const trimmed = shell?.trim() ?? "";
  return trimmed === "" ? { cols: 80, rows: 24 } : { cols: 80, rows: 24, shell: trimmed };
}

export const tabStore = createStore<TabState>()((set, get) => {
  const attempts: ReconnectAttempt[] = [];
  const attemptOf = (sessionId: string) => attempts.find((attempt) => attempt.sessionId === sessionId);
  const shown = (sessionId: string) => get().sessions[sessionId] !== undefined || paneHolding(get().tabs, sessionId) !== undefined;

  const recordSshFailure = (error: unknown, hostId: string | null = null, sessionId: string | null = null) =>
    set({ lastError: scopedError(messageOf(error) ?? SSH_FAILURE, hostId, sessionId) });

  // Opens an SSH session for a new tab or pane: its id and the label to show; a refusal is kept
  // as the last error and thrown on.
  const connectSsh = async (request: ConnectRequest) => {
    let session: SessionInfo;
    try {
      session = await sshConnect(request);
    } catch (error) {
      recordSshFailure(error, text(request.hostId));
      throw error;
    }
    return { session, sessionId: String(session.id), label: text(session.hostLabel) ?? text(request.hostLabel) ?? "" };
  };

  return {
    sessions: {},
    tabs: [],
    activeTabId: null,
    activeSessionId: null,
    lastError: null,

    async refresh() {
      let answer: SessionInfo[];
      try {
        answer = await sessionsList();
      } catch (error) {
        recordSshFailure(error);
        return;
      }
      const sessions: Record<string, SessionInfo> = {};
      for (const session of answer) {
        const id = text(session.id);
        if (id !== null) sessions[id] = session;
      }
      set((state) => {
        const mapped = state.tabs.map((tab) => {
          if (!isTerminalTab(tab)) return tab;
          const panes = { ...tab.panes };
          let changed = false;
          for (const [id, pane] of Object.entries(panes)) {
            if (pane.kind !== "ssh" || pane.sessionId === null) continue;
            const known = sessions[pane.sessionId];
            panes[id] =
              known === undefined
                ? { ...pane, sessionId: null, status: "disconnected" }
                : { ...pane, status: asSessionStatus(known.status) };
            changed = true;
          }
          return changed ? mirrorFocusedPane({ ...tab, panes }) : tab;
        });
        // An unchanged list stays the same list, so nothing is stored again.
        const tabs = mapped.some((tab, index) => tab !== state.tabs[index]) ? mapped : state.tabs;
        const active = findTab(tabs, state.activeTabId) ?? tabs[0];
        return { sessions, tabs, activeTabId: active?.id ?? null, activeSessionId: sessionOfTab(active) };
      });
    },

    async openSshTab(request) {
      const hostId = text(request.hostId);
      const existing = sshTabFor(get().tabs, hostId);
      if (existing !== undefined) {
        const { tab, pane } = existing;
        get().setActiveTab(tab.id);
        if (pane.sessionId === null) return null;
        if (LIVE_STATUSES.has(pane.status)) return get().sessions[pane.sessionId] ?? null;
        return get().reconnectNow(pane.sessionId, text(request.password));
      }
      set({ lastError: null });
      const { session, sessionId, label } = await connectSsh(request);
      const pane = emptyPane(newPaneId(), "ssh", {
        sessionId,
        hostId,
        hostLabel: label,
        status: asSessionStatus(session.status),
        cachedRequest: keptRequest(request),
      });
      const tab = newTab("ssh", label, pane);
      set((state) => {
        const sessions = { ...state.sessions, [sessionId]: session };
        const tabs = linkToolTabs([...state.tabs, tab], sessions, hostId, sessionId);
        return { tabs, activeTabId: tab.id, activeSessionId: sessionId, sessions };
      });
      return session;
    },

    async openLocalTab(shell) {
      const info = await localPtyOpen(localRequest(shell));
      const sessionId = String(info.id);
      const pane = emptyPane(newPaneId(), "local", { sessionId, status: localStatusAsSession(info.status) });
      const tab = newTab("local", LOCAL_LABEL, pane);
      set((state) => ({ tabs: [...state.tabs, tab], activeTabId: tab.id, activeSessionId: sessionId }));
    },

    openToolTab(kind, hostId, hostLabel, linked) {
      const existing = get().tabs.find((tab) => tab.kind === kind && (hostId === null || tab.hostId === hostId));
      if (existing !== undefined) {
        get().setActiveTab(existing.id);
        return;
      }
      const { fixed, suffix = "" } = tabKind(kind).title;
      const label = fixed ?? hostLabel;
      const pane = emptyPane(newPaneId(), kind, { hostId, hostLabel: label, status: "connected" });
      const tab = newTab(kind, label + suffix, pane, { hostId, hostLabel: label, linkedSessionId: linked, status: "connected" });
      set((state) => ({ tabs: [...state.tabs, tab], activeTabId: tab.id, activeSessionId: linked ?? state.activeSessionId }));
    },

    openFilesTab: (hostId, hostLabel, linked) => get().openToolTab("sftp", hostId, hostLabel, linked),
    openForwardsTab: (hostId, hostLabel, linked) => get().openToolTab("forwards", hostId, hostLabel, linked),
    openDeployTab: (hostId) => get().openToolTab("deploy", hostId, "", null),

    closeTab(id) {
      const tab = findTab(get().tabs, id);
      if (tab === undefined) return false;
      if (isTerminalTab(tab)) {
        if (hasLivePane(tab)) return false;
        for (const pane of Object.values(tab.panes)) if (pane.sessionId !== null) get().cancelReconnect(pane.sessionId);
      }
      set((state) => {
        const tabs = state.tabs.filter((other) => other.id !== id);
        if (state.activeTabId !== id) return { tabs };
        const last = tabs.at(-1);
        return { tabs, activeTabId: last?.id ?? null, activeSessionId: sessionOfTab(last) };
      });
      return true;
    },

    async disconnect(sessionId) {
      get().cancelReconnect(sessionId);
      const local = paneHolding(get().tabs, sessionId)?.pane.kind === "local";
      try {
        if (local) await localPtyClose(sessionId);
        else await sshDisconnect(sessionId);
      } catch {
        // The session leaves the page whatever the backend answered.
      }
      get().removeSession(sessionId);
    },

    removeSession(sessionId) {
      const holder = paneHolding(get().tabs, sessionId);
      if (holder !== undefined) clearTimer(holder.pane);
      set((state) => {
        const sessions = { ...state.sessions };
        delete sessions[sessionId];
        const tabs = mapSessionPanes(state.tabs, sessionId, (pane) => ({
          ...pane,
          sessionId: null,
          status: "disconnected",
          reconnectTimer: null,
        })).filter((tab, index) => {
          const held = state.tabs[index] !== tab;
          if (!held) return true;
          const anySession = Object.values(tab.panes).some((pane) => pane.sessionId !== null);
          return anySession || leafIds(tab.layout).length > 1;
        });
        const active = findTab(tabs, state.activeTabId) ?? tabs.at(-1);
        return { sessions, tabs, activeTabId: active?.id ?? null, activeSessionId: sessionOfTab(active) };
      });
    },

    setActiveTab(id) {
      const tab = findTab(get().tabs, id);
      if (tab !== undefined) set({ activeTabId: id, activeSessionId: sessionOfTab(tab) });
    },

    setFocusedPane(tabId, paneId) {
      const tab = findTab(get().tabs, tabId);
      const pane = tab?.panes[paneId];
      if (pane === undefined) return;
      set((state) => ({
        tabs: mapTab(state.tabs, tabId, (current) => ({ ...current, focusedPaneId: paneId })),
        activeTabId: tabId,
        activeSessionId: pane.sessionId ?? state.activeSessionId,
      }));
    },

    splitFocusedPane(direction) {
      const tab = findTab(get().tabs, get().activeTabId);
      if (tab === undefined || !isTerminalTab(tab) || leafIds(tab.layout).length >= MAX_PANES) return null;
      const paneId = newPaneId();
      const layout = splitLeaf(tab.layout, tab.focusedPaneId, direction, newPaneId(), paneId);
      if (layout === tab.layout) return null;
      set((state) => ({
        tabs: mapTab(state.tabs, tab.id, (current) => ({
          ...current,
          layout,
          focusedPaneId: paneId,
          panes: { ...current.panes, [paneId]: emptyPane(paneId, current.kind) },
        })),
        activeSessionId: null,
      }));
      return paneId;
    },

    closeFocusedPane() {
      const tab = findTab(get().tabs, get().activeTabId);
      if (tab === undefined) return;
      const pane = tab.panes[tab.focusedPaneId];
      const sessionId = pane?.sessionId ?? null;
      if (leafIds(tab.layout).length <= 1) {
        if (sessionId !== null) void get().disconnect(sessionId);
        else get().closeTab(tab.id);
        return;
      }
      if (sessionId !== null) void get().disconnect(sessionId);
      const layout = removeLeaf(tab.layout, tab.focusedPaneId);
      if (layout === null) return;
      const focusedPaneId = firstLeafId(layout);
      set((state) => ({
        tabs: mapTab(state.tabs, tab.id, (current) => {
          const panes = { ...current.panes };
          delete panes[tab.focusedPaneId];
          return { ...current, layout, focusedPaneId, panes };
        }),
        activeSessionId: state.activeTabId === tab.id ? (tab.panes[focusedPaneId]?.sessionId ?? null) : state.activeSessionId,
      }));
    },

    setPaneRatio(tabId, splitId, ratio) {
      set((state) => ({
        tabs: mapTab(state.tabs, tabId, (tab) => ({ ...tab, layout: setSplitRatio(tab.layout, splitId, ratio) })),
      }));
    },

    async bindSshSessionToPane(tabId, paneId, request) {
      const { session, sessionId, label } = await connectSsh(request);
      const hostId = text(request.hostId);
      set((state) => {
        const sessions = { ...state.sessions, [sessionId]: session };
        if (findTab(state.tabs, tabId)?.panes[paneId] === undefined) return { sessions };
        const bound = mapTab(state.tabs, tabId, (tab) => ({
          ...tab,
          kind: "ssh",
          title: tab.title === LOCAL_LABEL ? label : tab.title,
          focusedPaneId: paneId,
          panes: {
            ...tab.panes,
            [paneId]: emptyPane(paneId, "ssh", {
              sessionId,
              hostId,
              hostLabel: label,
              status: asSessionStatus(session.status),
              cachedRequest: keptRequest(request),
            }),
          },
        }));
        const tabs = linkToolTabs(bound, sessions, hostId, sessionId);
        return { sessions, tabs, activeTabId: tabId, activeSessionId: sessionId, lastError: null };
      });
      return session;
    },

    async bindLocalShellToPane(tabId, paneId, shell) {
      const info = await localPtyOpen(localRequest(shell));
      const sessionId = String(info.id);
      if (findTab(get().tabs, tabId)?.panes[paneId] === undefined) {
        // The pane was closed while the shell started: nothing would show it.
        await localPtyClose(sessionId).catch(() => {});
        return;
      }
      set((state) => ({
        tabs: mapTab(state.tabs, tabId, (tab) => ({
          ...tab,
          focusedPaneId: paneId,
          panes: {
            ...tab.panes,
            [paneId]: emptyPane(paneId, "local", { sessionId, status: localStatusAsSession(info.status) }),
          },
        })),
        activeTabId: tabId,
        activeSessionId: sessionId,
        lastError: null,
      }));
    },

    restore(descriptors, activeId) {
      if (get().tabs.length > 0 || descriptors.length === 0) return false;
      const tabs = tabsFromDescriptors(descriptors);
      const active = findTab(tabs, activeId);
      set({ tabs, activeTabId: active?.id ?? null, activeSessionId: null });
      return true;
    },

    applyStatus(sessionId, status, reason) {
      if (!shown(sessionId)) {
        const attempt = attemptOf(sessionId) ?? attempts.find((candidate) => candidate.sessionId === null);
        if (attempt !== undefined) {
          attempt.sessionId = sessionId;
          if (status === "failed" || status === "disconnected") attempt.failedReason = reason ?? "unknown";
        }
        return;
      }
      set((state) => {
        const known = state.sessions[sessionId];
        const sessions = known === undefined ? state.sessions : { ...state.sessions, [sessionId]: { ...known, status } };
        return { sessions, tabs: mapSessionPanes(state.tabs, sessionId, (pane) => ({ ...pane, status })) };
      });
      const dropped = status === "disconnected" || status === "failed";
      if (dropped && typeof reason === "string" && reason !== "user") get().scheduleReconnect(sessionId, reason);
    },

    applyLocalStatus(sessionId, status) {
      get().applyStatus(sessionId, localStatusAsSession(status));
    },

    applyError(sessionId, message) {
      set((state) => ({ lastError: scopedError(message, hostOfSession(state, sessionId), sessionId) }));
    },

    scheduleReconnect(sessionId, reason) {
      if (!settingsStore.getState().settings.reconnectEnabled) return;
      if (reason !== "network" && reason !== "unknown") return;
      const holder = paneHolding(get().tabs, sessionId);
      if (holder === undefined) return;
      const { pane } = holder;
      if (pane.kind !== "ssh" || pane.cachedRequest?.authMethod === "password") return;
      const attempts = pane.reconnectAttempts;
      if (attempts >= MAX_RECONNECT_ATTEMPTS) return;
      clearTimer(pane);
      const delay = Math.min(RECONNECT_BASE_DELAY_MS * 2 ** attempts, RECONNECT_MAX_DELAY_MS);
      const timer = setTimeout(() => void get().reconnectNow(sessionId), delay);
      set((state) => ({
        tabs: mapSessionPanes(state.tabs, sessionId, (current) => ({
          ...current,
          status: "reconnecting",
          reconnectAttempts: attempts + 1,
          reconnectTimer: timer,
        })),
      }));
    },

    cancelReconnect(sessionId) {
      const holder = paneHolding(get().tabs, sessionId);
      if (holder === undefined) return;
      clearTimer(holder.pane);
      set((state) => ({
        tabs: mapSessionPanes(state.tabs, sessionId, (pane) => ({ ...pane, reconnectTimer: null, reconnectAttempts: 0 })),
      }));
    },

    showsSession: (sessionId) => shown(sessionId),

    noteHostKeyRejected(sessionId) {
      const attempt = attemptOf(sessionId);
      if (attempt !== undefined) attempt.hostKeyRejected = true;
    },

    async reconnectNow(sessionId, password = null) {
      const holder = paneHolding(get().tabs, sessionId);
      const request = holder?.pane.cachedRequest;
      if (holder === undefined || request === null || request === undefined) return null;
      clearTimer(holder.pane);
      set((state) => ({
        tabs: mapSessionPanes(state.tabs, sessionId, (pane) => ({ ...pane, status: "connecting", reconnectTimer: null })),
      }));
      const attempt: ReconnectAttempt = { sessionId: null, failedReason: null, hostKeyRejected: false };
      attempts.push(attempt);
      let session: SessionInfo;
      try {
        session = await sshConnect(password === null ? keptRequest(request) : { ...keptRequest(request), password });
      } catch (error) {
        set((state) => ({
          lastError: scopedError(messageOf(error) ?? SSH_FAILURE, text(request.hostId) ?? holder.pane.hostId, sessionId),
          tabs: mapSessionPanes(state.tabs, sessionId, (pane) => ({ ...pane, status: "failed" })),
        }));
        const retry = retriesAfter(attempt);
        if (retry !== null) get().scheduleReconnect(sessionId, retry);
        return null;
      } finally {
        attempts.splice(attempts.indexOf(attempt), 1);
      }
      const newId = String(session.id);
      set((state) => {
        const sessions = { ...state.sessions, [newId]: session };
        delete sessions[sessionId];
        const reconnected = mapSessionPanes(state.tabs, sessionId, (pane) => ({
          ...pane,
          sessionId: newId,
          status: asSessionStatus(session.status),
          reconnectAttempts: 0,
        }));
        return {
          sessions,
          tabs: linkToolTabs(reconnected, sessions, text(request.hostId) ?? holder.pane.hostId, newId),
          activeSessionId: state.activeSessionId === sessionId ? newId : state.activeSessionId,
          lastError: null,
        };
      });
      return session;
    },
  };
});
