// Saved workspaces (named snapshots of the open tabs).
import { invoke } from "./core";

// One open tab of a snapshot, as the stored tab list holds it; ids are not checked.
export interface WorkspaceTab {
  sessionId: string;
  hostId: string;
  hostLabel: string;
  cols: number;
  rows: number;
  kind: string | null;
  // The split-pane tree, kept as it came.
  layout: unknown;
}

// A snapshot as it is written: every key, an unset value as null.
export interface WorkspaceSnapshot {
  version: number;
  tabs: WorkspaceTab[];
  activeTabId: string | null;
  activeHostId: string | null;
  aiPanelOpen: boolean;
  aiPanelWidth: number | null;
  aiConversationIds: string[];
  activeConversationId: string | null;
  pinnedSnippetIds: string[];
  memoryEntryIds: string[];
  mcpEnabledServerIds: string[];
  sidebarCollapsed: boolean | null;
  monitoringWidgets: unknown[];
  deployProfileIds: string[];
  activeDeployProfileId: string | null;
}

// A snapshot as it is read: the optional keys may be absent or null; absent lists are empty.
export interface WorkspaceTabInput {
  sessionId: string;
  hostId: string;
  hostLabel: string;
  cols: number;
  rows: number;
  kind?: string | null;
  layout?: unknown;
}

export interface WorkspaceSnapshotInput {
  version: number;
  tabs: WorkspaceTabInput[];
  activeTabId?: string | null;
  activeHostId?: string | null;
  aiPanelOpen: boolean;
  aiPanelWidth?: number | null;
  aiConversationIds: string[];
  activeConversationId?: string | null;
  pinnedSnippetIds: string[];
  memoryEntryIds: string[];
  mcpEnabledServerIds: string[];
  sidebarCollapsed?: boolean | null;
  monitoringWidgets?: unknown[];
  deployProfileIds?: string[];
  activeDeployProfileId?: string | null;
}

// Times are Unix seconds.
export interface Workspace {
  id: string;
  name: string;
  description: string | null;
  snapshot: WorkspaceSnapshot;
  createdAt: number;
  updatedAt: number;
}

export interface WorkspaceInput {
  name: string;
  description?: string | null;
  snapshot: WorkspaceSnapshotInput;
}

// An absent field travels as null: a null name or snapshot keeps the stored one, a null description clears it.
export interface WorkspaceChanges {
  name?: string;
  description?: string | null;
  snapshot?: WorkspaceSnapshotInput;
}

export function workspacesList(): Promise<Workspace[]> {
  return invoke("workspaces_list", {});
}

export function workspacesCreate(input: WorkspaceInput): Promise<Workspace> {
  return invoke("workspaces_create", { input });
}

export function workspacesUpdate(id: string, changes: WorkspaceChanges = {}): Promise<unknown> {
  return invoke("workspaces_update", {
    id,
    name: changes.name ?? null,
    description: changes.description ?? null,
    snapshot: changes.snapshot ?? null,
  });
}

export function workspacesDelete(id: string): Promise<unknown> {
  return invoke("workspaces_delete", { id });
}
