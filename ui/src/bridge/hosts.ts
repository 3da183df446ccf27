// Saved hosts and host groups.
import { invoke } from "./core";

export type AuthMethod = "password" | "key" | "agent";

// Times are Unix seconds. Every key is written; an unset value is null.
export interface Host {
  id: string;
  label: string;
  address: string;
  port: number;
  username: string;
  groupId: string | null;
  tags: string[];
  notes: string | null;
  authMethod: AuthMethod;
  keyId: string | null;
  color: string | null;
  proxyJumpHostId: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
}

// What create and update read: an absent or null optional key is none, absent tags are none.
export interface HostInput {
  label: string;
  address: string;
  port: number;
  username: string;
  groupId?: string | null;
  tags?: string[];
  notes?: string | null;
  authMethod: AuthMethod;
  keyId?: string | null;
  color?: string | null;
  proxyJumpHostId?: string | null;
}

export interface Group {
  id: string;
  name: string;
  color: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface GroupInput {
  name: string;
  color?: string | null;
}

export function hostsList(): Promise<Host[]> {
  return invoke("hosts_list");
}

export function hostsCreate(input: HostInput): Promise<Host> {
  return invoke("hosts_create", { input });
}

export function hostsUpdate(id: string, input: HostInput): Promise<Host> {
  return invoke("hosts_update", { id, input });
}

export function hostsDelete(id: string): Promise<unknown> {
  return invoke("hosts_delete", { id });
}

export function hostsReorder(orderedIds: string[]): Promise<unknown> {
  return invoke("hosts_reorder", { orderedIds });
}

export function hostsTouch(id: string): Promise<Host> {
  return invoke("hosts_touch", { id });
}

export function groupsList(): Promise<Group[]> {
  return invoke("groups_list");
}

export function groupsCreate(input: GroupInput): Promise<Group> {
  return invoke("groups_create", { input });
}

export function groupsUpdate(id: string, input: GroupInput): Promise<Group> {
  return invoke("groups_update", { id, input });
}

export function groupsDelete(id: string): Promise<unknown> {
  return invoke("groups_delete", { id });
}

export function groupsReorder(orderedIds: string[]): Promise<unknown> {
  return invoke("groups_reorder", { orderedIds });
}
