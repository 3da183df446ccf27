// SSH sessions, saved keys and trusted server keys, with the SSH event names and payloads.
import { invoke } from "./core";
import type { AuthMethod } from "./hosts";

export const SSH_DATA_EVENT = "ssh:data";
export const SSH_STATUS_EVENT = "ssh:status";
export const SSH_ERROR_EVENT = "ssh:error";
export const SSH_HOST_KEY_EVENT = "ssh:host-key";
export const SSH_REMOVED_EVENT = "ssh:removed";

// "idle" and "reconnecting" are the page's own; the backend reports the others.
export type SessionStatus =
  | "idle"
  | "connecting"
  | "authenticating"
  | "opening_pty"
  | "connected"
  | "reconnecting"
  | "disconnecting"
  | "disconnected"
  | "failed";

export type DisconnectReason = "network" | "authentication" | "host_key" | "user" | "unknown";

// An absent or null optional key is none.
export interface ConnectRequest {
  hostId: string;
  hostLabel: string;
  address: string;
  port: number;
  username: string;
  authMethod: AuthMethod;
  password?: string | null;
  // The id of a saved key, not key material.
  privateKey?: string | null;
  keyFingerprint?: string | null;
  cols: number;
  rows: number;
}

// startedAt is Unix seconds.
export interface SessionInfo {
  id: string;
  hostId: string;
  hostLabel: string;
  address: string;
  port: number;
  status: SessionStatus;
  startedAt: number;
}

export type KeyAlgorithm = "ed25519" | "rsa" | "ecdsa";

export interface KeyInfo {
  id: string;
  name: string;
  fingerprint: string;
  algorithm: KeyAlgorithm;
  publicKey: string;
  keychainAccount: string;
  createdAt: number;
  // Whether the secret store holds the private key (checked by keys_list).
  keychainAvailable: boolean;
}

// A trusted server key; "address" is the host identity the key is kept under.
export interface KnownHost {
  id: string;
  address: string;
  algorithm: string;
  fingerprint: string;
  keyType: string;
  firstSeenAt: number;
  lastSeenAt: number;
}

export interface KeyCreateInput {
  name: string;
}

export interface KeyImportInput {
  name: string;
  privateKey: string;
}

export interface KeyRenameInput {
  id: string;
  name: string;
}

// "ssh:data": terminal output as standard Base64.
export interface SshDataPayload {
  sessionId: string;
  data: string;
}

export interface SshStatusPayload {
  sessionId: string;
  status: SessionStatus;
  reason: DisconnectReason | null;
}

export interface SshErrorPayload {
  sessionId: string;
  message: string;
}

// "ssh:host-key": a server key put to the user.
export interface SshHostKeyPayload {
  sessionId: string;
  address: string;
  port: number;
  algorithm: string;
  keyType: string;
  fingerprint: string;
  alreadyKnown: boolean;
  conflict: boolean;
}

export interface SshRemovedPayload {
  sessionId: string;
  reason: DisconnectReason;
}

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
