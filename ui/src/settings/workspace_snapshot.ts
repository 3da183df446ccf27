// The rules of named workspaces: the snapshot a save sends, the tabs a load makes, and the view's messages.
import type { WorkspaceSnapshot, WorkspaceTab } from "../bridge/workspaces";
import { type TabDescriptor, parseDescriptor, tabDescriptor, tabsFromDescriptors } from "../tabs/stored_tabs";
import type { TabRecord } from "../tabs/tab_model";

// The backend keeps at most this many AI threads with a workspace.
export const WORKSPACE_CONVERSATION_LIMIT = 20;

export interface SnapshotSources {
  tabs: readonly TabRecord[];
  activeTabId: string | null;
  activeHostId: string | null;
  aiPanelOpen: boolean;
  aiPanelWidth: number;
  // As `ai_chat_list` answers, newest first.
  conversationIds: readonly string[];
  activeConversationId: string | null;
  pinnedSnippetIds: readonly string[];
  globalMemoryIds: readonly string[];
  hostMemoryIds: readonly string[];
  sidebarCollapsed: boolean;
  activeDeployProfileId: string | null;
}

export function conversationIdsToSave(listed: readonly string[], current: string | null): string[] {
  if (listed.length > 0) return listed.slice(0, WORKSPACE_CONVERSATION_LIMIT);
  return current === null ? [] : [current];
}

export function buildSnapshot(sources: SnapshotSources): WorkspaceSnapshot {
  const tabs: WorkspaceTab[] = sources.tabs.map(tabDescriptor);
  return {
    version: 1,
    tabs,
    activeTabId: sources.activeTabId,
    activeHostId: sources.activeHostId,
    aiPanelOpen: sources.aiPanelOpen,
    aiPanelWidth: sources.aiPanelWidth,
    aiConversationIds: conversationIdsToSave(sources.conversationIds, sources.activeConversationId),
    activeConversationId: sources.activeConversationId,
    pinnedSnippetIds: [...sources.pinnedSnippetIds],
    memoryEntryIds: [...sources.globalMemoryIds, ...sources.hostMemoryIds],
    mcpEnabledServerIds: [],
    sidebarCollapsed: sources.sidebarCollapsed,
    monitoringWidgets: [],
    deployProfileIds: sources.activeDeployProfileId === null ? [] : [sources.activeDeployProfileId],
    activeDeployProfileId: sources.activeDeployProfileId,
  };
}

// What a load puts in place. Unreadable descriptors are dropped; an unknown kind reads as SSH.
export interface RestorePlan {
  descriptors: TabDescriptor[];
  tabs: TabRecord[];
  activeTabId: string | null;
  activeHostId: string | null;
  sidebarCollapsed: boolean | null;
  aiPanelWidth: number | null;
  aiPanelOpen: boolean;
  pinnedSnippetIds: string[];
  activeConversationId: string | null;
  aiConversationIds: string[];
  activeDeployProfileId: string | null;
}

const textOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];

export function restorePlan(snapshot: unknown): RestorePlan {
  const record = typeof snapshot === "object" && snapshot !== null ? (snapshot as Record<string, unknown>) : {};
  const descriptors = (Array.isArray(record.tabs) ? record.tabs : [])
    .map(parseDescriptor)
    .filter((entry): entry is TabDescriptor => entry !== null);
  const width = record.aiPanelWidth;
  const deployIds = textList(record.deployProfileIds);
  return {
    descriptors,
    tabs: tabsFromDescriptors(descriptors),
    activeTabId: textOrNull(record.activeTabId),
    activeHostId: textOrNull(record.activeHostId),
    sidebarCollapsed: typeof record.sidebarCollapsed === "boolean" ? record.sidebarCollapsed : null,
    aiPanelWidth: typeof width === "number" && Number.isFinite(width) && width !== 0 ? width : null,
    aiPanelOpen: record.aiPanelOpen === true,
    pinnedSnippetIds: textList(record.pinnedSnippetIds),
    activeConversationId: textOrNull(record.activeConversationId),
    aiConversationIds: textList(record.aiConversationIds),
    activeDeployProfileId: textOrNull(record.activeDeployProfileId) ?? deployIds[0] ?? null,
  };
}

// The saved threads that still exist, in saved order.
export function keptConversationIds(saved: readonly string[], existing: readonly string[]): string[] {
  const present = new Set(existing);
  return saved.filter((id) => present.has(id));
}

export function tabCount(snapshot: unknown): number {
  const tabs = typeof snapshot === "object" && snapshot !== null ? (snapshot as { tabs?: unknown }).tabs : undefined;
  return Array.isArray(tabs) ? tabs.length : 0;
}

export const savedMessage = (name: string) => `Saved workspace "${name}".`;
export const updatedMessage = (name: string) => `Updated workspace "${name}".`;
export const loadedMessage = (name: string) =>
  `Loaded "${name}" — tabs and AI thread restored (no auto-connect or auto-run).`;
