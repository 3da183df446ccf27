// Saved port-forward rules and the forwards running on live sessions.
import { invoke } from "./core";

export type PortForwardKind = "local" | "remote" | "dynamic";

// A saved rule; a dynamic rule has no target. Times are Unix seconds.
export interface PortForward {
  id: string;
  hostId: string;
  label: string;
  kind: PortForwardKind;
  bindHost: string;
  bindPort: number;
  targetHost: string | null;
  targetPort: number | null;
  enabled: boolean;
  createdAt: number;
  updatedAt: number;
}

// What create and update read: an absent bindHost is "127.0.0.1" (null is refused), an absent
// enabled false, an absent or null target none.
export interface PortForwardInput {
  hostId: string;
  label: string;
  kind: PortForwardKind;
  bindHost?: string;
  bindPort: number;
  targetHost?: string | null;
  targetPort?: number | null;
  enabled?: boolean;
}

// A rule as it runs on a session: an "active" entry carries the target after the defaults and no
// error; a "failed" one the saved rule's own target and the error's message.
export interface ActivePortForward {
  forwardId: string;
  label: string;
  kind: PortForwardKind;
  bindHost: string;
  bindPort: number;
  targetHost: string | null;
  targetPort: number | null;
  status: "active" | "failed";
  error: string | null;
}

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
