// The page's SSH connect flow for a saved host (password prompt, progress, tab or pane), the
// shell's listeners of the session events that follow a connect, and the answers to a host-key
// challenge.
import { AppCommandError, type ConnectRequest, isDesktopShell, sshAcceptHostKey, sshRejectHostKey } from "../bridge";
import { type HostKeyChallenge, type PaneTarget, connectStore } from "../stores/connect_store";
import { type Host, hostStore } from "../stores/host_store";
import { scopedError } from "../stores/scoped_error";
import { messageOf } from "../stores/settings_store";
import { paneHolding, tabStore } from "../stores/tab_store";
import { type SessionStatus, asSessionStatus } from "../tabs/tab_model";
import { type ConnectProgress, stepOfStatus } from "./connect_steps";
import { isBlank, rememberPassword } from "./password_cache";

// The request for a saved host: the password only for password authentication and as typed, the
// saved key only for key authentication.
export function connectRequestFor(host: Host, password: string | null): ConnectRequest {
  const request: ConnectRequest = {
    hostId: host.id,
    hostLabel: host.label,
    address: host.address,
    port: host.port,
    username: host.username,
    authMethod: host.authMethod,
    cols: 80,
    rows: 24,
  };
  if (host.authMethod === "password" && password !== null && !isBlank(password)) request.password = password;
  if (host.authMethod === "key" && host.keyId !== null) request.privateKey = host.keyId;
  return request;
}

const set = connectStore.setState;

export async function connectHost(host: Host, password: string | null = null, target: PaneTarget | null = null): Promise<void> {
  if (!isDesktopShell()) {
    set({ connectError: scopedError("SSH requires the desktop bridge.") });
    return;
  }
  if (host.authMethod === "password" && (password === null || isBlank(password))) {
    set({ passwordPrompt: { host, target }, connectError: null });
    return;
  }
  set({
    passwordPrompt: null,
    connecting: true,
    connectError: null,
    trackedSessionId: null,
    progress: { ...progressOf(host), status: "connecting", error: null, reached: "connecting" },
  });
  const request = connectRequestFor(host, password);
  if (password !== null) rememberPassword(host.id, password);
  // A reconnect that failed: its reason is the tab store's last error.
  const reconnectFailed = () =>
    new AppCommandError(tabStore.getState().lastError?.message ?? "Could not connect to the remote host.", "CONFLICT");
  try {
    const tabs = tabStore.getState();
    const held = target === null ? null : (tabs.tabs.find((tab) => tab.id === target.tabId)?.panes[target.paneId]?.sessionId ?? null);
    if (held !== null) {
      // The target pane still holds its dropped session: it connects again in place.
      const typed = typeof request.password === "string" ? request.password : null;
      if ((await tabs.reconnectNow(held, typed)) === null) throw reconnectFailed();
    } else if (target !== null && tabs.tabs.some((tab) => tab.id === target.tabId)) {
      await tabs.bindSshSessionToPane(target.tabId, target.paneId, request);
    } else if ((await tabs.openSshTab(request)) === null) {
      // The host's tab was reconnected, and that failed.
      throw reconnectFailed();
    }
    set({ connecting: false, trackedSessionId: null, progress: null });
    hostStore.getState().touchHost(host.id).catch(() => {});
  } catch (error) {
    const message = messageOf(error) ?? "Could not connect to the remote host.";
    set((state) => ({
      connecting: false,
      trackedSessionId: null,
      connectError: scopedError(message, host.id, state.trackedSessionId),
      progress: {
        ...(state.progress ?? { ...progressOf(host), reached: "connecting" }),
        status: "failed",
        error: state.progress?.error ?? message,
      },
    }));
  }
}

// A dropped session of a password host connects again only with its password, which its pane
// never keeps: opens the password prompt with that pane as the target (its "Connect" then
// reconnects the session in place) and answers true. Answers false for any other session.
export function askPasswordToReconnect(sessionId: string): boolean {
  const holder = paneHolding(tabStore.getState().tabs, sessionId);
  const request = holder?.pane.cachedRequest;
  if (holder === undefined || request?.authMethod !== "password") return false;
  const host = hostStore.getState().hosts.find((entry) => entry.id === request.hostId);
  if (host === undefined) return false;
  void connectHost(host, null, { tabId: holder.tab.id, paneId: holder.pane.paneId });
  return true;
}

function progressOf(host: Host): Pick<ConnectProgress, "hostId" | "hostLabel" | "address" | "port" | "username"> {
  return { hostId: host.id, hostLabel: host.label, address: host.address, port: host.port, username: host.username };
}

// Whether an event of this session belongs to the running connect: the first session met that the
// page does not already show becomes the connect's own (also when the connect reconnects an
// existing tab, whose reconnect attempt follows the same session).
function tracked(sessionId: string): boolean {
  const state = connectStore.getState();
  if (!state.connecting) return false;
  if (state.trackedSessionId !== null) return state.trackedSessionId === sessionId;
  if (tabStore.getState().showsSession(sessionId)) return false;
  set({ trackedSessionId: sessionId });
  return true;
}

const PROGRESS_STATUSES: ReadonlySet<SessionStatus> = new Set([
  "connecting",
  "authenticating",
  "opening_pty",
  "connected",
  "failed",
]);

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

export function onHostKeyEvent(payload: Record<string, unknown>): void {
  const challenge: HostKeyChallenge = {
    sessionId: text(payload.sessionId),
    address: text(payload.address),
    port: typeof payload.port === "number" ? payload.port : 0,
    algorithm: text(payload.algorithm),
    keyType: text(payload.keyType),
    fingerprint: text(payload.fingerprint),
    alreadyKnown: payload.alreadyKnown === true,
    conflict: payload.conflict === true,
  };
  const mine = tracked(challenge.sessionId);
  set((state) => ({
    challenge,
    progress:
      mine && state.progress !== null && state.progress.error === null
        ? { ...state.progress, status: "connecting", reached: "host_key" }
        : state.progress,
  }));
}

export function onStatusEvent(payload: Record<string, unknown>): void {
  const sessionId = text(payload.sessionId);
  if (sessionId === "") return;
  const status = asSessionStatus(payload.status);
  const reason = typeof payload.reason === "string" ? payload.reason : null;
  // The tab store first: a reconnect attempt claims its own session before the connect looks.
  tabStore.getState().applyStatus(sessionId, status, reason);
  if (!tracked(sessionId) || !PROGRESS_STATUSES.has(status)) return;
  set((state) => {
    if (state.progress === null || state.progress.error !== null) return {};
    const reached = stepOfStatus(status) ?? state.progress.reached;
    return { progress: { ...state.progress, status, reached, error: status === "failed" ? "Connection failed." : null } };
  });
}

export function onErrorEvent(payload: Record<string, unknown>): void {
  const sessionId = text(payload.sessionId);
  const message = text(payload.message, "Connection failed.");
  if (sessionId === "" || !tracked(sessionId)) return;
  set((state) => ({
    connectError: scopedError(message, state.progress?.hostId ?? null, sessionId),
    progress: state.progress === null ? null : { ...state.progress, status: "failed", error: message },
  }));
}

function clearChallenge(sessionId: string): void {
  set((state) => (state.challenge?.sessionId === sessionId ? { challenge: null } : {}));
}

export async function acceptHostKey(challenge: HostKeyChallenge): Promise<void> {
  try {
    await sshAcceptHostKey(challenge.sessionId);
  } catch {
    // The connect that waited reports its own outcome.
  } finally {
    clearChallenge(challenge.sessionId);
  }
}

export async function rejectHostKey(challenge: HostKeyChallenge): Promise<void> {
  tabStore.getState().noteHostKeyRejected(challenge.sessionId);
  try {
    await sshRejectHostKey(challenge.sessionId);
  } catch (error) {
    set({ connectError: scopedError(messageOf(error) ?? "The host key action failed.") });
  } finally {
    clearChallenge(challenge.sessionId);
  }
}
