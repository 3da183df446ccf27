// Saved port-forward rules and the forwards running on live sessions.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type PortForward = JsonRecord;
export type PortForwardInput = JsonRecord;
export type ActivePortForward = JsonRecord;

// A blank or absent host id lists the rules of every host.
export function portForwardsList(hostId?: string | null): Promise<PortForward[]> {
  const trimmed = hostId?.trim() ?? "";
  return invoke("port_forwards_list", { hostId: trimmed === "" ? null : trimmed });
}

export function portForwardsCreate(input: PortForwardInput): Promise<PortForward> {
  return invoke("port_forwards_create", { input });
}

export function portForwardsUpdate(id: string, input: PortForwardInput): Promise<PortForward> {
  return invoke("port_forwards_update", { id, input });
}

export function portForwardsDelete(id: string): Promise<unknown> {
  return invoke("port_forwards_delete", { id });
}

export function portForwardsActiveList(sessionId: string): Promise<ActivePortForward[]> {
  return invoke("port_forwards_active_list", { sessionId });
}

export function portForwardsStartSession(sessionId: string, forwardId: string): Promise<null> {
  return invoke("port_forwards_start_session", { sessionId, forwardId });
}

export function portForwardsStopSession(sessionId: string, forwardId: string): Promise<unknown> {
  return invoke("port_forwards_stop_session", { sessionId, forwardId });
}

export function portForwardsApplySession(sessionId: string): Promise<unknown> {
  return invoke("port_forwards_apply_session", { sessionId });
}
