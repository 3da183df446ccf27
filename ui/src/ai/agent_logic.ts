// The rules of the agent handoff dialog that need no screen: the run console fed by the run's
// events and the start's reply, the stop's answer, the texts the console and the verified change
// show, and the unified diff a finished run may propose.
import type { AgentRunEvent, AgentRunStartResponse, VerifiedChangeResult } from "../bridge";

// The console keeps only the end of a long run's output: the page must stay responsive.
export const CONSOLE_MAX_CHARS = 100_000;
// The backend's limit for a supervised run, shown until the start's reply says otherwise.
export const DEFAULT_TIMEOUT_SECONDS = 300;

export const NO_LONGER_ACTIVE = "This agent run is no longer active.";

export interface AgentConsole {
  runId: string;
  // "queued", "running", or the final status.
  status: string;
  output: string;
  timeoutSeconds: number;
}

// The run state of the dialog: the console, and the marks of a start or stop in flight.
export interface RunState {
  console: AgentConsole | null;
  busy: boolean;
  stopping: boolean;
  error: string | null;
}

export const initialRunState: RunState = { console: null, busy: false, stopping: false, error: null };

export type RunAction =
  | { type: "begin"; runId: string }
  | { type: "event"; event: AgentRunEvent }
  | { type: "startReplied"; response: AgentRunStartResponse }
  | { type: "startFailed"; message: string }
  | { type: "stopRequested" }
  | { type: "stopReplied"; active: boolean }
  | { type: "stopFailed"; message: string }
  | { type: "clear" }
  | { type: "error"; message: string | null };

// A run still going: the console keeps it across a new opening of the dialog and offers "Stop".
export function isLiveStatus(status: string): boolean {
  return status === "queued" || status === "running";
}

// The last CONSOLE_MAX_CHARS characters, never starting inside a surrogate pair.
export function capOutput(output: string): string {
  if (output.length <= CONSOLE_MAX_CHARS) return output;
  let start = output.length - CONSOLE_MAX_CHARS;
  const first = output.charCodeAt(start);
  if (first >= 0xdc00 && first <= 0xdfff) start += 1;
  return output.slice(start);
}

// A status text goes on a line of its own.
function appendLine(output: string, text: string): string {
  if (output === "" || output.endsWith("\n")) return output + text;
  return `${output}\n${text}`;
}

// An event of this run that ends it: a status other than "running".
export function endsRun(runId: string, event: AgentRunEvent): boolean {
  return event.runId === runId && event.kind === "status" && !!event.status && event.status !== "running";
}

export function applyRunEvent(console: AgentConsole, event: AgentRunEvent): AgentConsole {
  if (event.runId !== console.runId) return console;
  if (event.kind === "output") {
    if (!event.text) return console;
    return { ...console, output: capOutput(console.output + event.text) };
  }
  if (event.kind !== "status" || !event.status) return console;
  const output = event.text ? capOutput(appendLine(console.output, event.text)) : console.output;
  return { ...console, status: event.status, output };
}

// The start's reply gives the timeout and, unless a final status event of the run came first, the
// status: a run that already ended must not show "running" and "Stop" again.
export function applyStartResponse(console: AgentConsole, response: AgentRunStartResponse): AgentConsole {
  if (response.runId !== console.runId) return console;
  const status = isLiveStatus(console.status) ? response.status : console.status;
  const timeoutSeconds = response.timeoutSeconds > 0 ? response.timeoutSeconds : console.timeoutSeconds;
  return { ...console, status, timeoutSeconds };
}

export function runReducer(state: RunState, action: RunAction): RunState {
  switch (action.type) {
    case "begin":
      return {
        console: { runId: action.runId, status: "queued", output: "", timeoutSeconds: DEFAULT_TIMEOUT_SECONDS },
        busy: true,
        stopping: false,
        error: null,
      };
    case "event": {
      if (state.console === null) return state;
      const console = applyRunEvent(state.console, action.event);
      if (console === state.console) return state;
      if (!endsRun(state.console.runId, action.event)) return { ...state, console };
      return { ...state, console, busy: false, stopping: false };
    }
    case "startReplied":
      if (state.console === null) return { ...state, busy: false };
      return { ...state, console: applyStartResponse(state.console, action.response), busy: false };
    case "startFailed":
      return { console: null, busy: false, stopping: false, error: action.message };
    case "stopRequested":
      return { ...state, stopping: true, error: null };
    case "stopReplied":
      // After a true answer the mark stays until the run's final status arrives.
      if (action.active) return state;
      return { ...state, stopping: false, error: NO_LONGER_ACTIVE };
    case "stopFailed":
      return { ...state, stopping: false, error: action.message };
    case "clear":
      return initialRunState;
    case "error":
      return { ...state, error: action.message };
  }
}

// A random version-4 UUID, or a time-based id where the page has no crypto.randomUUID.
export function newRunId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `agent-run-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

// The console's text while the run has no output.
export function emptyOutputText(status: string): string {
  if (status === "queued") return "Starting isolated agent process…";
  if (status === "running") return "Waiting for output…";
  return `Run ${status} without text output.`;
}

export function timeoutLine(timeoutSeconds: number): string {
  return `Analysis-only · timeout ${Math.round(timeoutSeconds / 60)} minutes · output is redacted before display`;
}

const FENCE = "```";

// The patch of the first fenced "diff" or "patch" block (info string in any case) when that block
// is a Git unified diff; a block without its closing fence may be cut short and gives none.
export function detectPatch(output: string): string | null {
  const lines = output.split("\n");
  let index = 0;
  while (index < lines.length) {
    const line = lines[index].trimStart();
    index += 1;
    if (!line.startsWith(FENCE)) continue;
    const info = line.slice(FENCE.length).trim().toLowerCase();
    const body: string[] = [];
    let closed = false;
    while (index < lines.length) {
      const inner = lines[index];
      index += 1;
      if (inner.trimStart().startsWith(FENCE)) {
        closed = true;
        break;
      }
      body.push(inner);
    }
    if (info !== "diff" && info !== "patch") continue;
    if (!closed) return null;
    const text = body.join("\n").trim();
    return text.startsWith("diff --git ") ? `${text}\n` : null;
  }
  return null;
}

export function reviewedFilesLine(fileCount: number, patchHash: string): string {
  const noun = fileCount === 1 ? " reviewed file" : " reviewed files";
  return `${fileCount}${noun} · patch ${patchHash.slice(0, 12)}`;
}

export function checkMark(status: string): string {
  if (status === "passed") return "✓";
  if (status === "failed") return "✕";
  return "•";
}

export function resultLine(result: VerifiedChangeResult): string {
  if (result.outcome === "rejected") return "Change rejected. The workspace was not modified.";
  if (result.status === "completed") return "Reviewed patch applied and verification passed.";
  if (result.rolledBack) return "Verification failed and Harbrek rolled the patch back.";
  return "The verified change did not complete. Review the evidence above.";
}
