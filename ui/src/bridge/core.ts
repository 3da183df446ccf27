// The page's one door to the backend: shell detection, invoke, the command error and event subscription.
import type { CommandName } from "./commandNames";

// What the desktop shell injects into the page before any page script runs.
export interface DesktopBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  plugin(plugin: string, cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): void;
  // Terminal output pacing: a terminal claims a session's output stream, acknowledges each part
  // once it has parsed it (saying, when it changes, how much it wants handed at a time), and
  // releases the stream when it goes. Absent in older shells.
  flow?(op: "claim" | "release" | "ack", stream: string, bytes?: number, window?: number): void;
}

declare global {
  interface Window {
    __HARBREK_BRIDGE__?: DesktopBridge;
  }
}

export const PREVIEW_MESSAGE =
  "Desktop commands are available only when running inside the desktop application.";

const FALLBACK_MESSAGE = "The desktop command failed.";

// Every failed command reaches the page as this error; views show `message`.
export class AppCommandError extends Error {
  readonly code: string;

  constructor(message: string, code: string) {
    super(message);
    this.name = "AppCommandError";
    this.code = code;
  }
}

function desktopBridge(): DesktopBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__HARBREK_BRIDGE__;
}

export function isDesktopShell(): boolean {
  return desktopBridge() !== undefined;
}

// The shell rejects with a plain text for its own refusals and with the backend's {code, message}
// record for command failures; anything else is a failure without details.
export function toAppCommandError(rejection: unknown): AppCommandError {
  if (typeof rejection === "string") return new AppCommandError(rejection, "UNKNOWN");
  if (typeof rejection === "object" && rejection !== null && "message" in rejection) {
    const record = rejection as { message: unknown; code?: unknown };
    const message = typeof record.message === "string" ? record.message : FALLBACK_MESSAGE;
    const code = typeof record.code === "string" ? record.code : "UNKNOWN";
    return new AppCommandError(message, code);
  }
  return new AppCommandError(FALLBACK_MESSAGE, "UNKNOWN");
}

export async function invoke<T>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  const bridge = desktopBridge();
  if (bridge === undefined) throw new AppCommandError(PREVIEW_MESSAGE, "PREVIEW");
  try {
    return (await bridge.invoke(command, args ?? {})) as T;
  } catch (rejection) {
    throw toAppCommandError(rejection);
  }
}

export type Unsubscribe = () => void;

// Resolves with the function that stops the subscription; outside the shell nothing ever arrives.
export async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const bridge = desktopBridge();
  if (bridge === undefined) return () => {};
  let id: number;
  try {
    id = await bridge.listen(event, (payload) => handler(payload as T));
  } catch (rejection) {
    throw toAppCommandError(rejection);
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    bridge.unlisten(event, id);
  };
}

// A terminal shows this session's output from now on: the shell sends it only as fast as the
// terminal acknowledges it.
export function claimOutput(sessionId: string): void {
  desktopBridge()?.flow?.("claim", sessionId);
}

// The terminal has parsed this many more bytes of the session's output; with a window, it wants
// that much unparsed output at a time from now on.
export function acknowledgeOutput(sessionId: string, bytes: number, window?: number): void {
  desktopBridge()?.flow?.("ack", sessionId, bytes, window);
}

// The terminal is gone: the session's output is no longer held for it.
export function releaseOutput(sessionId: string): void {
  desktopBridge()?.flow?.("release", sessionId);
}
