// Local shells in pseudo-terminals, with the local terminal event names and payloads.
import { invoke } from "./core";

export const LOCAL_DATA_EVENT = "local:data";
export const LOCAL_STATUS_EVENT = "local:status";
export const LOCAL_ERROR_EVENT = "local:error";
export const LOCAL_REMOVED_EVENT = "local:removed";

export interface LocalPtyOpenRequest {
  cols: number;
  rows: number;
  shell?: string;
}

// A terminal is "running" from its creation; "starting" is only announced by an event.
export type LocalPtyStatus = "starting" | "running" | "exited" | "failed";

// cols and rows are the current size after clamping.
export interface LocalPtyInfo {
  id: string;
  title: string;
  shell: string;
  status: LocalPtyStatus;
  cols: number;
  rows: number;
}

// "local:data": terminal output as standard Base64.
export interface LocalDataPayload {
  sessionId: string;
  data: string;
}

export interface LocalStatusPayload {
  sessionId: string;
  status: LocalPtyStatus;
}

export interface LocalErrorPayload {
  sessionId: string;
  message: string;
}

export interface LocalRemovedPayload {
  sessionId: string;
}

export function localPtyOpen(request: LocalPtyOpenRequest): Promise<LocalPtyInfo> {
  const { cols, rows, shell } = request;
  // Without a shell the backend picks the user's login shell.
  const sent = shell === undefined ? { cols, rows } : { cols, rows, shell };
  return invoke("local_pty_open", { request: sent });
}

export function localPtyWrite(sessionId: string, data: string): Promise<null> {
  return invoke("local_pty_write", { sessionId, data });
}

export function localPtyResize(sessionId: string, cols: number, rows: number): Promise<null> {
  return invoke("local_pty_resize", { sessionId, cols, rows });
}

export function localPtyClose(sessionId: string): Promise<null> {
  return invoke("local_pty_close", { sessionId });
}

export function localPtyList(): Promise<LocalPtyInfo[]> {
  return invoke("local_pty_list", {});
}
