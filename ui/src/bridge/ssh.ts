// SSH sessions, saved keys and trusted server keys, with the SSH event names.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export const SSH_DATA_EVENT = "ssh:data";
export const SSH_STATUS_EVENT = "ssh:status";
export const SSH_ERROR_EVENT = "ssh:error";
export const SSH_HOST_KEY_EVENT = "ssh:host-key";
export const SSH_REMOVED_EVENT = "ssh:removed";

export type ConnectRequest = JsonRecord;
export type SessionInfo = JsonRecord;
export type KeyInfo = JsonRecord;
export type KnownHost = JsonRecord;
export type KeyCreateInput = JsonRecord;
export type KeyImportInput = JsonRecord;
export type KeyRenameInput = JsonRecord;

export function sshConnect(request: ConnectRequest): Promise<SessionInfo> {
  return invoke("ssh_connect", { request });
}

export function sshWrite(sessionId: string, data: string): Promise<null> {
  return invoke("ssh_write", { sessionId, data });
}

export function sshResize(sessionId: string, cols: number, rows: number): Promise<null> {
  return invoke("ssh_resize", { sessionId, cols, rows });
}

export async function sshDisconnect(sessionId: string): Promise<void> {
  await invoke("ssh_disconnect", { sessionId });
}

export function sshAcceptHostKey(sessionId: string): Promise<null> {
  return invoke("ssh_accept_host_key", { sessionId });
}

export function sshRejectHostKey(sessionId: string): Promise<null> {
  return invoke("ssh_reject_host_key", { sessionId });
}

export function sessionsList(): Promise<SessionInfo[]> {
  return invoke("sessions_list", {});
}

export function keysList(): Promise<KeyInfo[]> {
  return invoke("keys_list", {});
}

export function keysCreate(input: KeyCreateInput): Promise<KeyInfo> {
  return invoke("keys_create", { input });
}

export function keysImport(input: KeyImportInput): Promise<KeyInfo> {
  return invoke("keys_import", { input });
}

export function keysRename(input: KeyRenameInput): Promise<unknown> {
  return invoke("keys_rename", { input });
}

export function keysDelete(id: string): Promise<unknown> {
  return invoke("keys_delete", { id });
}

export function keysPublicKey(id: string): Promise<string> {
  return invoke("keys_public_key", { id });
}

export function knownHostsList(): Promise<KnownHost[]> {
  return invoke("known_hosts_list", {});
}

export function knownHostsRemove(id: string): Promise<unknown> {
  return invoke("known_hosts_remove", { id });
}
