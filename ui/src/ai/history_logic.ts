// How the assistant's records read in the page: event titles and detail lines, run statuses, the
// times shown next to them and the file name of an exported incident report.
import type { AiRunRecord } from "../bridge/ai_history";

// The strip lists only the newest of the store's recent runs; the history view reads more.
export const STRIP_RUN_COUNT = 6;
export const RUN_HISTORY_LIMIT = 100;
export const SESSION_TIMELINE_LIMIT = 100;
// A run in progress is read again this long after each change of its details.
export const LIVE_RUN_REFRESH_MS = 1200;
const INCIDENT_STEM_MAX_CHARS = 48;

const TERMINAL_STATUSES = new Set(["completed", "failed", "cancelled"]);

const EVENT_TITLES: Record<string, string> = {
  run_started: "Run started",
  context_ready: "Context prepared",
  provider_selected: "Provider selected",
  tool_results_ready: "Read tools completed",
  tool_round_started: "Tool round started",
  tool_round_completed: "Tool round completed",
  approval_requested: "Approval requested",
  approval_resolved: "Approval resolved",
  command_execution_started: "Command execution started",
  command_execution_dispatched: "Command sent to terminal",
  assistant_completed: "Response completed",
  run_completed: "Run completed",
  run_finished: "Run finished",
  run_interrupted: "Interrupted (app restarted)",
  agent_run_started: "Supervised agent run started",
  agent_process_started: "Local agent process started",
  agent_stop_requested: "Stop requested",
  agent_process_completed: "Agent completed",
  agent_process_cancelled: "Agent stopped",
  agent_process_failed: "Agent failed",
  agent_process_start_failed: "Agent could not start",
  agent_workspace_failed: "Isolated workspace could not be created",
  agent_adapter_failed: "Agent adapter could not be prepared",
  agent_input_failed: "Agent input failed",
  verified_change_prepared: "Verified change prepared",
  verified_change_approval_resolved: "Verified change decision recorded",
  verified_change_apply_started: "Verified change apply started",
  verified_change_completed: "Verified change completed",
  verified_change_failed: "Verified change failed",
  fleet_drift_started: "Fleet drift started",
  fleet_drift_completed: "Fleet drift completed",
  fleet_drift_failed: "Fleet drift failed",
  runbook_prepared: "Runbook Plan Cards prepared",
};

// An event type without a title of its own still reads as words.
export function eventTitle(eventType: string): string {
  return Object.hasOwn(EVENT_TITLES, eventType) ? EVENT_TITLES[eventType] : eventType.replaceAll("_", " ");
}

const isText = (value: unknown): value is string => typeof value === "string";
// JSON numbers only: a count stored as text is not a count.
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;
const withExtra = (head: string, extra: string | null) => (extra === null ? head : `${head} · ${extra}`);

// The one line under an event's title, from the first payload field that says something; null when
// none does (or the payload is no object).
export function eventDetail(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  if (Array.isArray(p.tools) && p.tools.length > 0 && p.tools.every(isText)) return p.tools.join(", ");
  if (isText(p.outcome)) return p.outcome;
  if (isText(p.status)) return p.status;
  if (isText(p.provider)) return withExtra(p.provider, isText(p.model) ? p.model : null);
  if (isText(p.runtimeLabel)) return withExtra(p.runtimeLabel, isText(p.policy) ? p.policy : null);
  if (isText(p.patchHash)) {
    const files = isCount(p.changedFileCount) ? plural(p.changedFileCount, "file", "files") : null;
    return withExtra(`patch ${p.patchHash.slice(0, 12)}`, files);
  }
  if (isCount(p.hostCount)) {
    const hosts = plural(p.hostCount, "host", "hosts");
    const head = isText(p.kind) ? `${p.kind} · ${hosts}` : hosts;
    return withExtra(head, isCount(p.driftedHostCount) ? `${p.driftedHostCount} drifted` : null);
  }
  if (isCount(p.stepCount)) return withExtra(plural(p.stepCount, "step", "steps"), isText(p.policy) ? p.policy : null);
  if (isCount(p.count)) return plural(p.count, "item", "items");
  if (isText(p.error) && p.error !== "") return p.error;
  return null;
}

// A status or mode as shown: needs_approval reads "needs approval".
export function statusLabel(value: string): string {
  return value.replace("_", " ");
}

export function isTerminalStatus(status: string): boolean {
  return TERMINAL_STATUSES.has(status);
}

export type StatusMark = "completed" | "failed" | "cancelled" | "pending";

export function statusMark(status: string): StatusMark {
  return isTerminalStatus(status) ? (status as StatusMark) : "pending";
}

// Who answers a run: nobody yet while its provider is being chosen.
export function runProviderText(run: Pick<AiRunRecord, "provider" | "model">): string {
  return run.provider === "pending" ? "Preparing provider" : `${run.provider} · ${run.model}`;
}

// The history view's text for an empty list under a status filter.
export function emptyHistoryText(filter: string): string {
  return filter === "all" ? "No runs yet." : `No ${filter} runs yet.`;
}

const fromSeconds = (seconds: number) => new Date(seconds * 1000);

// An event's time of day, two digits each, in the local format.
export function clockTime(seconds: number): string {
  return fromSeconds(seconds).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function isoTime(seconds: number): string {
  const date = fromSeconds(seconds);
  return Number.isNaN(date.getTime()) ? "" : date.toISOString();
}

// A run's start in the history list: abbreviated month, day, hour and minute.
export function runStartText(seconds: number): string {
  return fromSeconds(seconds).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// A session timeline event's local date and time; records without a clock reading say so.
export function timelineTime(seconds: number | null | undefined): string {
  if (!seconds) return "unknown";
  return fromSeconds(seconds).toLocaleString();
}

export function runbookDate(seconds: number): string {
  return fromSeconds(seconds).toLocaleDateString();
}

// The file name stem of an exported incident report: the title's letters and digits in lower case,
// runs of anything else as one dash, no dash at either end, at most 48 characters.
export function incidentFileStem(title: string): string {
  const stem = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "")
    .slice(0, INCIDENT_STEM_MAX_CHARS);
  return stem === "" ? "incident-report" : stem;
}
