// What a terminal pane prints itself: banners, status and error lines, and decoded output.

const RESET = "\x1b[0m";
const LINE_END = "\r\n";

function colored(color: number, text: string): string {
  return `\x1b[38;5;${color}m${text}${RESET}`;
}

export type TerminalKind = "ssh" | "local";

export function bannerLines(kind: TerminalKind, hasSession: boolean): string {
  const lines =
    kind === "local"
      ? [colored(178, "Harbrek Terminal — LOCAL"), colored(245, "Commands run on this machine, not a remote host.")]
      : [colored(111, "Harbrek Terminal")];
  if (!hasSession) lines.push(colored(245, "No active session. Select a host to connect."));
  return lines.map((line) => line + LINE_END).join("");
}

const STATUS_LABELS: Readonly<Record<string, string>> = {
  idle: "idle",
  connecting: "connecting…",
  authenticating: "authenticating…",
  opening_pty: "opening pty…",
  connected: "connected",
  reconnecting: "reconnecting…",
  disconnecting: "disconnecting…",
  disconnected: "disconnected",
  failed: "failed",
  starting: "starting…",
  running: "running",
  exited: "exited",
};

export function statusLine(status: string): string {
  return LINE_END + colored(244, `[status] ${STATUS_LABELS[status] ?? status}`) + LINE_END;
}

export function errorLine(message: string): string {
  return LINE_END + colored(203, `[error] ${message}`) + LINE_END;
}

export function failureLine(prefix: string, message: string): string {
  return LINE_END + colored(203, `${prefix}${message}`) + LINE_END;
}

// Output events carry Base64 of the raw bytes; the widget decodes UTF-8 itself.
export function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
