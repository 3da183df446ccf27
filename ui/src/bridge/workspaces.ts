// Saved workspaces (named snapshots of the open tabs).
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type Workspace = JsonRecord;
export type WorkspaceInput = JsonRecord;
export type WorkspaceSnapshot = JsonRecord;

// An absent field travels as null: a null name or snapshot keeps the stored one, a null description clears it.
export interface WorkspaceChanges {
  name?: string;
  description?: string | null;
  snapshot?: WorkspaceSnapshot;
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
