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

const BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Each ASCII character's 6-bit value; 255 for characters outside the alphabet.
const BASE64_VALUES = (() => {
  const values = new Uint8Array(128).fill(255);
  for (let i = 0; i < BASE64_ALPHABET.length; i++) values[BASE64_ALPHABET.charCodeAt(i)] = i;
  return values;
})();

function base64Value(code: number): number {
  return code < 128 ? BASE64_VALUES[code] : 255;
}

// Output events carry padded standard Base64 of the raw bytes; the widget decodes UTF-8 itself.
// Decoded straight into the bytes (terminal output passes here at the terminal's speed); text
// that is not Base64 gives the bytes of its valid leading groups.
export function decodeBase64(data: string): Uint8Array {
  let end = data.length;
  while (end > 0 && data.charCodeAt(end - 1) === 61) end--; // "="
  const bytes = new Uint8Array(Math.floor((end * 3) / 4));
  let out = 0;
  let i = 0;
  for (; i + 4 <= end; i += 4) {
    const a = base64Value(data.charCodeAt(i));
    const b = base64Value(data.charCodeAt(i + 1));
    const c = base64Value(data.charCodeAt(i + 2));
    const d = base64Value(data.charCodeAt(i + 3));
    if ((a | b | c | d) === 255) return bytes.subarray(0, out);
    const group = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[out++] = group >> 16;
    bytes[out++] = (group >> 8) & 255;
    bytes[out++] = group & 255;
  }
  const left = end - i;
  if (left >= 2) {
    const a = base64Value(data.charCodeAt(i));
    const b = base64Value(data.charCodeAt(i + 1));
    const c = left === 3 ? base64Value(data.charCodeAt(i + 2)) : 0;
    if ((a | b | c) === 255) return bytes.subarray(0, out);
    bytes[out++] = (a << 2) | (b >> 4);
    if (left === 3) bytes[out++] = ((b & 15) << 4) | (c >> 2);
  }
  return bytes.subarray(0, out);
}
