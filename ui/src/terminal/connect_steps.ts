// The connect progress dialog's record and its four steps, each done, current, failed or pending.
import type { SessionStatus } from "../tabs/tab_model";

export interface ConnectProgress {
  // The saved host being connected, when known.
  hostId?: string | null;
  hostLabel: string | null;
  address: string | null;
  port: number | null;
  username: string | null;
  status: SessionStatus;
  error: string | null;
  // The last step this connect reached: "host_key" once its challenge was shown, then
  // "authenticating" and "opening_pty" as their statuses arrive. A failure is marked on it, since
  // the status itself becomes "failed".
  reached?: StepId;
}

export type StepId = "connecting" | "host_key" | "authenticating" | "opening_pty";
export type StepState = "done" | "current" | "error" | "pending";

export const STEPS: readonly { id: StepId; label: string }[] = [
  { id: "connecting", label: "Connecting to server" },
  { id: "host_key", label: "Verifying host key" },
  { id: "authenticating", label: "Authenticating" },
  { id: "opening_pty", label: "Opening terminal" },
];

export function hasFailed(progress: ConnectProgress): boolean {
  return progress.error !== null || progress.status === "failed";
}

const stepIndex = (id: StepId) => STEPS.findIndex((step) => step.id === id);

// The later of two steps.
function later(first: StepId, second: StepId): StepId {
  return stepIndex(second) > stepIndex(first) ? second : first;
}

// The step a status names once it has been reached.
export function stepOfStatus(status: SessionStatus): StepId | null {
  return status === "authenticating" || status === "opening_pty" ? status : null;
}

// The step the connect is at (null once connected), or the one it failed at: the last one reached.
function stepAt(progress: ConnectProgress, awaitingHostKey: boolean): StepId | null {
  const { status } = progress;
  if (hasFailed(progress)) {
    let at: StepId = progress.reached ?? "connecting";
    const named = stepOfStatus(status);
    if (named !== null) at = later(at, named);
    return awaitingHostKey ? later(at, "host_key") : at;
  }
  if (status === "connected") return null;
  if (awaitingHostKey) return "host_key";
  if (status === "authenticating") return "authenticating";
  if (status === "opening_pty" || status === "reconnecting") return "opening_pty";
  return "connecting";
}

export function stepStates(progress: ConnectProgress, awaitingHostKey: boolean): Record<StepId, StepState> {
  const at = stepAt(progress, awaitingHostKey);
  const index = at === null ? STEPS.length : stepIndex(at);
  const current: StepState = hasFailed(progress) ? "error" : "current";
  const states = {} as Record<StepId, StepState>;
  STEPS.forEach((step, position) => {
    states[step.id] = position < index ? "done" : position === index ? current : "pending";
  });
  return states;
}

// "deploy@10.0.0.5:22", else the label, else "remote host"; with the wait for trust appended.
export function progressTarget(progress: ConnectProgress, awaitingHostKey: boolean): string {
  const place =
    progress.address !== null && progress.address !== "" && progress.port !== null
      ? `${progress.address}:${progress.port}`
      : (progress.hostLabel ?? "remote host");
  const user = progress.username !== null && progress.username !== "" ? `${progress.username}@` : "";
  return `${user}${place}${awaitingHostKey ? " — waiting for you to trust the host key." : ""}`;
}
