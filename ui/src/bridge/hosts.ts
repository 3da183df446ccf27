// Saved hosts and host groups.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type Host = JsonRecord;
export type HostInput = JsonRecord;
export type Group = JsonRecord;
export type GroupInput = JsonRecord;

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
