// The connect progress dialog's record and its four steps, each done, current, failed or pending.
import type { SessionStatus } from "../tabs/tab_model";

export interface ConnectProgress {
  hostLabel: string | null;
  address: string | null;
  port: number | null;
  username: string | null;
  status: SessionStatus;
  error: string | null;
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

// The step the connect is at (null once connected), or the one it failed at.
function stepAt(progress: ConnectProgress, awaitingHostKey: boolean): StepId | null {
  const { status } = progress;
  if (hasFailed(progress)) {
    if (status === "authenticating" || status === "opening_pty") return status;
    return awaitingHostKey ? "host_key" : "connecting";
  }
  if (status === "connected") return null;
  if (awaitingHostKey) return "host_key";
  if (status === "authenticating") return "authenticating";
  if (status === "opening_pty" || status === "reconnecting") return "opening_pty";
  return "connecting";
}

export function stepStates(progress: ConnectProgress, awaitingHostKey: boolean): Record<StepId, StepState> {
  const at = stepAt(progress, awaitingHostKey);
  const index = at === null ? STEPS.length : STEPS.findIndex((step) => step.id === at);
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
