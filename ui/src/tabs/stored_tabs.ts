// The stored tab list ("harbrek.tabs.v1"): reading it, writing it, and turning descriptors into tabs.
import { newPaneId } from "../lib/ids";
import { type LayoutNode, leaf, leafIds, parseLayout } from "./layout_tree";
import { isTabKind, tabKind } from "./tab_kinds";
import { type PaneRecord, type TabKind, type TabRecord, emptyPane, mirrorFocusedPane } from "./tab_model";

export const TABS_STORAGE_KEY = "harbrek.tabs.v1";

// One stored tab; workspace snapshots hold the same record. "sessionId" is the tab's id: live
// sessions are never stored.
export interface TabDescriptor {
  sessionId: string;
  hostId: string;
  hostLabel: string;
  cols: number;
  rows: number;
  kind: TabKind;
  // As stored; checked when the descriptor becomes a tab.
  layout: unknown;
}

export interface StoredTabs {
  descriptors: TabDescriptor[];
  activeId: string | null;
}

// Entries with wrongly typed members are dropped; an unknown kind is read as an SSH tab.
export function parseDescriptor(value: unknown): TabDescriptor | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const entry = value as Record<string, unknown>;
  const { sessionId, hostId, hostLabel, cols, rows, kind } = entry;
  if (typeof sessionId !== "string" || typeof hostId !== "string" || typeof hostLabel !== "string") return null;
  if (typeof cols !== "number" || typeof rows !== "number") return null;
  return {
    sessionId,
    hostId,
    hostLabel,
    cols,
    rows,
    kind: isTabKind(kind) ? kind : "ssh",
    layout: entry.layout,
  };
}

export function parseStoredTabs(raw: string | null): StoredTabs {
  const none: StoredTabs = { descriptors: [], activeId: null };
  if (raw === null) return none;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return none;
  }
  if (typeof value !== "object" || value === null) return none;
  const record = value as Record<string, unknown>;
  if (!Array.isArray(record.tabs)) return none;
  const descriptors = record.tabs.map(parseDescriptor).filter((entry): entry is TabDescriptor => entry !== null);
  const activeId = typeof record.activeSessionId === "string" ? record.activeSessionId : null;
  return { descriptors, activeId };
}

export function tabDescriptor(tab: TabRecord): TabDescriptor {
  return {
    sessionId: tab.id,
    hostId: tab.hostId ?? "",
    hostLabel: tab.title,
    cols: 80,
    rows: 24,
    kind: tab.kind,
    layout: tab.layout,
  };
}

export function serializeTabs(tabs: readonly TabRecord[], activeTabId: string | null): string {
  return JSON.stringify({ tabs: tabs.map(tabDescriptor), activeSessionId: activeTabId });
}

// A tool tab holds one view: a stored single leaf is kept, anything else becomes a new one.
function toolLayout(stored: unknown): LayoutNode {
  const parsed = parseLayout(stored);
  return parsed?.type === "leaf" ? parsed : leaf(newPaneId());
}

// The one conversion from a stored descriptor to a tab (restore at start and workspace loads).
// A layout that is not a valid tree of at most four panes becomes one empty pane, so a damaged
// entry can never break the page that reads it. Nothing is connected.
export function descriptorToTab(descriptor: TabDescriptor): TabRecord {
  const { kind } = descriptor;
  const { role, restore, title: { suffix } } = tabKind(kind);
  // A tool tab is stored under its title: its host's label is that title without the suffix.
  const stored = descriptor.hostLabel;
  const hostLabel = suffix !== undefined && stored.endsWith(suffix) ? stored.slice(0, -suffix.length) : stored;
  const tool = role === "tool";
  const layout = tool ? toolLayout(descriptor.layout) : (parseLayout(descriptor.layout) ?? leaf(newPaneId()));
  const hostId = restore.keepsHost && descriptor.hostId !== "" ? descriptor.hostId : null;
  const status = restore.paneStatus;
  const panes: Record<string, PaneRecord> = {};
  for (const paneId of leafIds(layout)) {
    panes[paneId] = emptyPane(paneId, kind, { hostId, hostLabel, status });
  }
  const title = suffix !== undefined && !stored.endsWith(suffix) ? stored + suffix : stored;
  const focusedPaneId = leafIds(layout)[0];
  const tab: TabRecord = {
    id: descriptor.sessionId,
    kind,
    title,
    layout,
    focusedPaneId,
    panes,
    linkedSessionId: null,
    sessionId: null,
    hostId,
    hostLabel,
    status: tool ? "connected" : status,
    reconnectAttempts: 0,
    reconnectTimer: null,
    cachedRequest: null,
  };
  return mirrorFocusedPane(tab);
}

// Descriptors in order; a later one repeating an earlier tab id is dropped.
export function tabsFromDescriptors(descriptors: readonly TabDescriptor[]): TabRecord[] {
  const seen = new Set<string>();
  const tabs: TabRecord[] = [];
  for (const descriptor of descriptors) {
    if (seen.has(descriptor.sessionId)) continue;
    seen.add(descriptor.sessionId);
    tabs.push(descriptorToTab(descriptor));
  }
  return tabs;
}
