// The SSH connect flow's state: the connect error text of the toolbar, the password prompt, the
// progress record, the host-key challenge, and which session's events belong to the running connect.
import { createStore } from "zustand/vanilla";
import type { SshHostKeyPayload } from "../bridge";
import type { Host } from "./host_store";
import type { ScopedError } from "./scoped_error";
import type { ConnectProgress } from "../terminal/connect_steps";

// The server key put to the user, as the "ssh:host-key" event reports it.
export type HostKeyChallenge = SshHostKeyPayload;

// The pane a connect binds its session into.
export interface PaneTarget {
  tabId: string;
  paneId: string;
}

export interface PasswordPrompt {
  host: Host;
  target: PaneTarget | null;
}

export interface ConnectState {
  // The connect error text, with the host (and session) it concerns.
  connectError: ScopedError | null;
  connecting: boolean;
  passwordPrompt: PasswordPrompt | null;
  progress: ConnectProgress | null;
  challenge: HostKeyChallenge | null;
  // The session the running connect's events carry, once one has been met.
  trackedSessionId: string | null;
  setConnectError(error: ScopedError | null): void;
  closeProgress(): void;
}

export const connectStore = createStore<ConnectState>()((set) => ({
  connectError: null,
  connecting: false,
  passwordPrompt: null,
  progress: null,
  challenge: null,
  trackedSessionId: null,
  setConnectError: (connectError) => set({ connectError }),
  closeProgress: () => set({ progress: null }),
}));

// While a challenge is shown and the connect has not failed, the connect waits for the user.
export function awaitingHostKey(state: Pick<ConnectState, "challenge" | "progress">): boolean {
  return state.challenge !== null && state.progress !== null && state.progress.error === null;
}
