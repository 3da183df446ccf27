// The terminal capture registry: the open terminals by session id, from which the AI features and
// the quick command read a selection or the recent output and insert a command.
import { AppCommandError, localPtyWrite, sshWrite } from "../bridge";

export interface CapturedTerminal {
  kind: "ssh" | "local";
  // The trimmed selection, or null when there is none.
  selection(): string | null;
  // The last lines (at least RECENT_LINES of them when there are) of the buffer on screen, normal or
  // alternate, oldest first.
  screenLines(): string[];
}

const registry = new Map<string, CapturedTerminal>();

export function registerTerminal(sessionId: string, terminal: CapturedTerminal): () => void {
  registry.set(sessionId, terminal);
  return () => {
    if (registry.get(sessionId) === terminal) registry.delete(sessionId);
  };
}

export function capturedTerminal(sessionId: string): CapturedTerminal | undefined {
  return registry.get(sessionId);
}

export const RECENT_LINES = 120;
export const RECENT_CHARACTERS = 12000;

// The last 120 lines without trailing blanks, taken from the oldest on while each line's length
// plus one keeps the total within 12,000; joined and trimmed at the end; null when empty.
export function recentOutputOf(lines: readonly string[]): string | null {
  const taken: string[] = [];
  let total = 0;
  for (const line of lines.slice(-RECENT_LINES)) {
    const trimmed = line.replace(/\s+$/, "");
    total += trimmed.length + 1;
    if (total > RECENT_CHARACTERS) break;
    taken.push(trimmed);
  }
  const text = taken.join("\n").replace(/\s+$/, "");
  return text === "" ? null : text;
}

export function terminalSelection(sessionId: string): string | null {
  return registry.get(sessionId)?.selection() ?? null;
}

export function recentOutput(sessionId: string): string | null {
  const terminal = registry.get(sessionId);
  return terminal === undefined ? null : recentOutputOf(terminal.screenLines());
}

const CONTROL_BYTE = /[\u0000-\u001f\u007f]/;

// Puts a command at the shell prompt of the session, without a line ending, for the user to run.
export async function insertCommand(sessionId: string, kind: "ssh" | "local", command: string): Promise<void> {
  const trimmed = command.trim();
  if (trimmed === "") throw new AppCommandError("No command to insert.", "VALIDATION");
  // The shell's line editor acts on control bytes (CR runs the line, TAB completes, ESC starts a
  // key sequence): the prompt would hold something other than the command shown.
  if (CONTROL_BYTE.test(trimmed)) {
    throw new AppCommandError("The command holds a control character and was not inserted.", "VALIDATION");
  }
  await (kind === "local" ? localPtyWrite(sessionId, trimmed) : sshWrite(sessionId, trimmed));
}
