// The deploy panel's rules without the view: drift and revisions, the commit log, the diff count,
// the texts, pills and progress of a run and its steps, durations, and the history rows.
import type {
  DeployEnvironment,
  DeployLocalSnapshot,
  DeployRun,
  DeployRunKind,
  DeployRunOutcome,
  DeployStatus,
  DeployStepKind,
  DeployStepRecord,
  DeployStepStatus,
  DeployStepTarget,
  DeploySyncStrategy,
} from "../bridge";
import type { StepOutput } from "../stores/deploy_run_store";

export type PillTone = "ok" | "warn" | "danger" | "muted";

export const NO_VALUE = "—";
export const CHANGED_FILES_SHOWN = 50;
export const HISTORY_LIMIT = 25;
export const ELAPSED_TICK_MS = 500;
export const NO_ROLLBACK_TARGET_ERROR = "No previous successful deploy to roll back to.";

// ---- Revisions and drift ----

// The first `length` characters of a revision, or "—" when there is none.
export function shortRevision(revision: string | null | undefined, length = 8): string {
  return revision ? revision.slice(0, length) : NO_VALUE;
}

export function localDateTime(epochSeconds: number): string {
  return new Date(epochSeconds * 1000).toLocaleString();
}

// The probe time of the live revision; 0 means nothing was probed.
export function probeTimeText(probedAt: number | null | undefined): string {
  return probedAt ? localDateTime(probedAt) : NO_VALUE;
}

// Both revisions known and equal, and nothing uncommitted.
export function isInSync(status: DeployStatus): boolean {
  const local = status.local.revision;
  const live = status.remote.revision;
  return !!local && !!live && local === live && !status.local.dirty;
}

export function localBadge(local: DeployLocalSnapshot): "uncommitted" | "clean" | "not a repo" {
  if (local.dirty) return "uncommitted";
  return local.repository ? "clean" : "not a repo";
}

export interface DriftCard {
  title: "In sync" | "Dirty" | "Behind" | "Unknown";
  detail: string;
  tone: "ok" | "warn";
}

export function driftCard(status: DeployStatus): DriftCard {
  if (isInSync(status)) return { title: "In sync", detail: "Local matches live.", tone: "ok" };
  if (status.local.dirty) return { title: "Dirty", detail: "Commit changes before deploying.", tone: "warn" };
  if (status.remote.revision) return { title: "Behind", detail: "Build a plan to push.", tone: "warn" };
  return { title: "Unknown", detail: "Connect the host first.", tone: "warn" };
}

// ---- Commits, changed files, diff ----

export interface CommitRow {
  hash: string;
  // The first 7 characters of the hash.
  shortHash: string;
  // "(no subject)" when the line held only the hash.
  subject: string;
}

// Git prints abbreviated ids in lower case; anything else in the log is not a commit line.
const COMMIT_LINE = /^([0-9a-f]{7,})(.*)$/;

export function parseCommitLog(lines: readonly string[]): CommitRow[] {
  const rows: CommitRow[] = [];
  for (const raw of lines) {
    const match = COMMIT_LINE.exec(raw.trim());
    if (match === null) continue;
    const hash = match[1]!;
    rows.push({ hash, shortHash: hash.slice(0, 7), subject: match[2]!.trim() || "(no subject)" });
  }
  return rows;
}

export function shownChangedFiles(files: readonly string[]): string[] {
  return files.slice(0, CHANGED_FILES_SHOWN);
}

export function diffFileCount(diff: string): number {
  return diff.split("\n").filter((line) => line.startsWith("diff --git")).length;
}

// The diff section's summary: "{count} files", or "no changes" for a blank diff.
export function diffSummary(diff: string): string {
  return diff.trim() === "" ? "no changes" : `${diffFileCount(diff)} files`;
}

// ---- Labels ----

const STEP_STATUS_LABELS: Record<DeployStepStatus, string> = {
  pending: "Pending",
  approved: "Approved",
  rejected: "Rejected",
  running: "Running",
  success: "Succeeded",
  failed: "Failed",
  cancelled: "Cancelled",
  skipped: "Skipped",
};

const OUTCOME_LABELS: Record<DeployRunOutcome, string> = {
  pending: "Pending",
  running: "Running",
  success: "Succeeded",
  failed: "Failed",
  cancelled: "Cancelled",
};

const KIND_LABELS: Record<DeployStepKind, string> = {
  sync: "File transfer",
  local_exec: "Local command",
  remote_exec: "Remote command",
  verify: "Verification",
};

const COPY_METHOD_LABELS: Record<DeploySyncStrategy, string> = {
  rsync: "rsync",
  git_push: "git push",
  sftp: "SFTP",
};

function labelOf<K extends string>(labels: Record<K, string>, value: string): string {
  return Object.hasOwn(labels, value) ? labels[value as K] : value;
}

// Unknown values are shown as they come.
export function stepStatusLabel(status: string): string {
  return labelOf(STEP_STATUS_LABELS, status);
}

export function outcomeLabel(outcome: string): string {
  return labelOf(OUTCOME_LABELS, outcome);
}

export function stepKindLabel(kind: string): string {
  return labelOf(KIND_LABELS, kind);
}

export function stepTargetLabel(target: DeployStepTarget | string): string {
  return target === "local" ? "Local" : "Remote (SSH)";
}

export function copyMethodLabel(strategy: string): string {
  return labelOf(COPY_METHOD_LABELS, strategy);
}

export const ATOMIC_BADGE_TITLE =
  "Atomic releases: deploys stage into releases/<id> and flip the current symlink. Failed health checks auto-roll back.";

export function nginxBadgeTitle(route: string | null): string {
  return `Harbrek manages the Nginx route ${route ?? ""}`;
}

// ---- Approval wording ----
// "Approve & Run" starts the whole plan in every environment, so nothing promises more.

export interface Pill {
  text: string;
  title?: string;
  tone: PillTone;
}

export function planApprovalPill(environment: DeployEnvironment): Pill {
  const title = environment === "production" ? "Production: full plan approval" : "Staging / dev: full plan approval";
  return { text: "batch approve", title, tone: "muted" };
}

export const TRUST_LINE_APPROVAL = "approve whole plan";

// ---- Runs ----

export function isRunActive(run: DeployRun): boolean {
  return run.outcome === "pending" || run.outcome === "running";
}

function isStepFailure(status: string): boolean {
  return status === "failed" || status === "cancelled" || status === "rejected";
}

export interface StepCounts {
  total: number;
  succeeded: number;
  // Failed, cancelled or rejected.
  failed: number;
  // Index of the first running step, or -1.
  runningIndex: number;
}

export function stepCounts(steps: readonly Pick<DeployStepRecord, "status">[]): StepCounts {
  return {
    total: steps.length,
    succeeded: steps.filter((step) => step.status === "success").length,
    failed: steps.filter((step) => isStepFailure(step.status)).length,
    runningIndex: steps.findIndex((step) => step.status === "running"),
  };
}

// The run header's status text.
export function runStatusText(run: DeployRun): string {
  const { total, succeeded, failed, runningIndex } = stepCounts(run.steps);
  if (isRunActive(run)) return runningIndex >= 0 ? `Running step ${runningIndex + 1} of ${total}` : "Starting…";
  if (total > 0 && succeeded === total) return `All ${total} steps succeeded`;
  if (failed > 0) return `Stopped after ${succeeded + failed} of ${total} steps`;
  return outcomeLabel(run.outcome);
}

// The run header's status pill.
export function runPillTone(run: DeployRun): PillTone {
  if (isRunActive(run)) return "warn";
  const { total, succeeded, failed } = stepCounts(run.steps);
  if (failed > 0) return "danger";
  if (total > 0 && succeeded === total) return "ok";
  return "muted";
}

export type SegmentState = "success" | "failure" | "running" | "pending";

export interface ProgressSegment {
  state: SegmentState;
  // "Step {n} — {state}"
  title: string;
}

export interface RunProgress {
  segments: ProgressSegment[];
  caption: string;
}

// The step progress bar: successes first, then failures, the running step where it stands.
export function runProgress(run: DeployRun): RunProgress {
  const { total, succeeded, failed, runningIndex } = stepCounts(run.steps);
  const segments: ProgressSegment[] = [];
  for (let index = 0; index < total; index++) {
    let state: SegmentState = "pending";
    if (index < succeeded) state = "success";
    else if (index < succeeded + failed) state = "failure";
    else if (index === runningIndex) state = "running";
    segments.push({ state, title: `Step ${index + 1} — ${state}` });
  }
  let caption: string;
  if (isRunActive(run)) caption = `${succeeded}/${total} steps · ${runningIndex >= 0 ? "running" : "queued"}`;
  else if (succeeded === total) caption = `${total}/${total} steps · success`;
  else caption = `${succeeded}/${total} steps · ${failed} failed`;
  return { segments, caption };
}

// Seconds since the run started, up to its end when it has one.
export function runElapsedSeconds(run: Pick<DeployRun, "startedAt" | "finishedAt">, nowMs: number): number {
  const end = run.finishedAt ?? nowMs / 1000;
  return end - run.startedAt;
}

// "0.0s" below zero, "12.3s" below a minute, else "2m 5s".
export function formatElapsed(seconds: number): string {
  if (!(seconds >= 0)) return "0.0s";
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  // Rounded before the split, so 119.6 s reads "2m 0s", not "1m 60s".
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

// A finished step's duration, or the run's elapsed time for a step still running; "" when unknown.
export function stepDurationText(step: DeployStepRecord, run: DeployRun, nowMs: number): string {
  if (step.durationMs !== null) return `${(step.durationMs / 1000).toFixed(1)}s`;
  if (step.status === "running" && step.startedAt !== null) return formatElapsed(runElapsedSeconds(run, nowMs));
  return "";
}

// A plan or rollback row's status pill: a step not started yet is "awaiting".
export function planStepPill(status: string, kind: string): Pill {
  if (status === "success") return { text: stepStatusLabel(status), tone: "ok" };
  if (isStepFailure(status)) return { text: stepStatusLabel(status), tone: "danger" };
  if (status === "running") return { text: stepStatusLabel(status), tone: "warn" };
  if (status === "pending" && Object.hasOwn(KIND_LABELS, kind)) return { text: "awaiting", tone: "muted" };
  return { text: stepStatusLabel(status), tone: "muted" };
}

// A live run row's status pill.
export function runStepPill(status: string): Pill {
  if (status === "running") return { text: "running", tone: "warn" };
  if (status === "success") return { text: stepStatusLabel(status), tone: "ok" };
  if (isStepFailure(status)) return { text: stepStatusLabel(status), tone: "danger" };
  return { text: stepStatusLabel(status), tone: "muted" };
}

export function exitCodePill(exitCode: number | null): Pill | null {
  if (exitCode === null) return null;
  return { text: `exit ${exitCode}`, tone: exitCode === 0 ? "ok" : "danger" };
}

// A step's detail is open while it runs and after it went wrong.
export function stepDetailOpen(status: string): boolean {
  return status === "running" || isStepFailure(status);
}

export function stepDetailTitle(status: string): string {
  return status === "running" ? "Live output" : "Command + output";
}

// The record's output where it has any, else what was streamed; stdout before stderr.
export function stepOutputText(step: DeployStepRecord, buffer: StepOutput | undefined): string {
  const stdout = step.stdout || buffer?.stdout || "";
  const stderr = step.stderr || buffer?.stderr || "";
  const text = stdout !== "" && stderr !== "" ? `${stdout}\n${stderr}` : stdout + stderr;
  if (text !== "") return text;
  return step.status === "running" ? "… waiting for output" : "(no output captured)";
}

// "output", then " · truncated" and " · live" as they apply.
export function stepOutputHeading(step: DeployStepRecord, buffer: StepOutput | undefined): string {
  let heading = "output";
  if (step.truncated) heading += " · truncated";
  const buffered = buffer !== undefined && (buffer.stdout !== "" || buffer.stderr !== "");
  if (step.status === "running" && buffered) heading += " · live";
  return heading;
}

// "Fix" in the AI box asks about a run of this profile that went wrong.
export function canAskFix(run: DeployRun | null, profileId: string): boolean {
  return run !== null && run.profileId === profileId && (run.outcome === "failed" || run.outcome === "cancelled");
}

// ---- History ----

export function historyOutcomeBadge(outcome: DeployRunOutcome | string): { className: string; label: string } {
  let className = "badge warn";
  if (outcome === "success") className = "badge ok";
  else if (outcome === "failed" || outcome === "cancelled") className = "badge danger";
  return { className, label: outcomeLabel(outcome) };
}

export function runKindBadge(kind: DeployRunKind | string): string | null {
  if (kind === "rollback") return "Rollback";
  if (kind === "hook_install") return "Hook install";
  return null;
}

export function historyRevisionText(run: DeployRun): string {
  if (run.liveRevisionAfter) return `live ${run.liveRevisionAfter.slice(0, 8)}`;
  return run.outcome === "running" ? "in progress" : NO_VALUE;
}

export function stepCountText(count: number): string {
  return count === 1 ? "1 step" : `${count} steps`;
}

// A rollback goes back one deploy: to the deploy before the newest successful one in the history
// (newest first). Undefined when the history holds no successful deploy.
export function rollbackBeforeRunId(history: readonly DeployRun[]): string | undefined {
  return history.find((run) => run.kind === "deploy" && run.outcome === "success")?.id;
}

export function auditFileName(profileId: string): string {
  return `deploy-audit-${profileId.slice(0, 8)}.md`;
}

export const AUDIT_FILE_TYPE = "text/markdown;charset=utf-8";
