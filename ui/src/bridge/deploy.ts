// Deploy profiles, planning, runs, rollbacks and the audit export.
import { invoke } from "./core";

export type DeployEnvironment = "development" | "staging" | "production";
export type DeploySyncStrategy = "rsync" | "git_push" | "sftp";
export type DeployReleaseStrategy = "direct" | "atomic";

// A saved profile: its settings as they were cleaned, and what the program recorded about it.
// Times are Unix seconds; every key is written, an unset value as null.
export interface DeployProfile {
  id: string;
  name: string;
  hostId: string;
  localPath: string;
  remotePath: string;
  environment: DeployEnvironment;
  branch: string;
  syncStrategy: DeploySyncStrategy;
  releaseStrategy: DeployReleaseStrategy;
  excludePatterns: string[];
  buildCommand: string | null;
  buildLocal: boolean;
  artifactPath: string | null;
  remoteBuildCommand: string | null;
  restartCommand: string | null;
  bareRepoUrl: string | null;
  hookInstallPath: string | null;
  healthCheckUrl: string | null;
  nginxEnabled: boolean;
  nginxServerName: string | null;
  nginxRoute: string | null;
  lastLocalRevision: string | null;
  lastLocalBranch: string | null;
  lastLocalDirty: boolean;
  lastRemoteRevision: string | null;
  lastRemoteProbeAt: number | null;
  // The stored status value itself ({} when none could be read).
  lastStatusJson: unknown;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
}

// What create and update read: seven required keys; the optional texts may be absent or null;
// absent, the release strategy is "direct", the patterns empty and the two switches off.
export interface DeployProfileInput {
  name: string;
  hostId: string;
  localPath: string;
  remotePath: string;
  environment: DeployEnvironment;
  branch: string;
  syncStrategy: DeploySyncStrategy;
  releaseStrategy?: DeployReleaseStrategy;
  excludePatterns?: string[];
  buildCommand?: string | null;
  buildLocal?: boolean;
  artifactPath?: string | null;
  remoteBuildCommand?: string | null;
  restartCommand?: string | null;
  bareRepoUrl?: string | null;
  hookInstallPath?: string | null;
  healthCheckUrl?: string | null;
  nginxEnabled?: boolean;
  nginxServerName?: string | null;
  nginxRoute?: string | null;
}

// The git state of the project folder. ahead and behind are none without an upstream; log holds
// "<abbreviated id> <subject>" newest first, changedFiles short-status lines ("XY path").
export interface DeployLocalSnapshot {
  repository: boolean;
  revision: string | null;
  branch: string | null;
  dirty: boolean;
  ahead: number | null;
  behind: number | null;
  log: string[];
  changedFiles: string[];
  note: string | null;
}

export type RemoteRevisionSource = "probe" | "stored" | "unavailable";

export interface DeployRemoteRevision {
  revision: string | null;
  source: RemoteRevisionSource;
  probedAt: number;
  note: string | null;
}

// aheadBy is 0 when the local and the live revision are the same commit, else null.
export interface DeployStatus {
  profileId: string;
  local: DeployLocalSnapshot;
  remote: DeployRemoteRevision;
  aheadBy: number | null;
}

export type DeployStepKind = "sync" | "local_exec" | "remote_exec" | "verify";
export type DeployStepTarget = "local" | "ssh";
export type DeployStepRisk = "read" | "execute" | "destructive";

// One step of a plan: "command" is what runs, "preview" what the user is shown.
export interface DeployStep {
  id: string;
  kind: DeployStepKind;
  target: DeployStepTarget;
  summary: string;
  command: string;
  preview: string;
  risk: DeployStepRisk;
}

// The plan of one deployment; the page sends it back as reviewed when it starts the run. The two
// ids are set only in a rollback's plan and an atomic deployment's plan.
export interface DeployPlan {
  profileId: string;
  steps: DeployStep[];
  buildLocal: boolean;
  hasSync: boolean;
  hasRemoteExec: boolean;
  environment: DeployEnvironment;
  rollbackOfRunId: string | null;
  releaseId: string | null;
}

export type DeployStepStatus = "pending" | "approved" | "rejected" | "running" | "success" | "failed" | "cancelled" | "skipped";
export type DeployRunOutcome = "pending" | "running" | "success" | "failed" | "cancelled";
export type DeployRunKind = "deploy" | "rollback" | "hook_install";
export type DeployTrigger = "user" | "ai_proposal";

// One step of a run as recorded. Times are Unix seconds.
export interface DeployStepRecord {
  id: string;
  runId: string;
  stepIndex: number;
  kind: DeployStepKind;
  target: DeployStepTarget;
  summary: string;
  command: string;
  risk: DeployStepRisk;
  status: DeployStepStatus;
  startedAt: number | null;
  finishedAt: number | null;
  durationMs: number | null;
  exitCode: number | null;
  stdout: string;
  stderr: string;
  truncated: boolean;
  errorMessage: string | null;
}

// One run with its steps in step order.
export interface DeployRun {
  id: string;
  profileId: string;
  startedAt: number;
  finishedAt: number | null;
  outcome: DeployRunOutcome;
  localRevisionAtStart: string | null;
  localDirtyAtStart: boolean;
  liveRevisionAfter: string | null;
  // The stored plan itself, its object keys in ascending order; [] when it could not be read.
  planJson: DeployPlan | [];
  triggeredBy: DeployTrigger;
  kind: DeployRunKind;
  rollbackOfRunId: string | null;
  releaseId: string | null;
  steps: DeployStepRecord[];
}

export interface DeployRecipe {
  id: string;
  name: string;
  summary: string;
  environment: DeployEnvironment;
  syncStrategy: DeploySyncStrategy;
  releaseStrategy: DeployReleaseStrategy;
  buildLocal: boolean;
  buildCommand: string | null;
  artifactPath: string | null;
  remoteBuildCommand: string | null;
  restartCommand: string | null;
  // Left out in addition to the default excludes.
  excludePatterns: string[];
}

// The plan is null when there is nothing to roll back to.
export interface DeployRollbackPreview {
  plan: DeployPlan | null;
  previousLiveRevision: string | null;
}

// "deploy:run:update": a run's outcome and the step the event is about (a placeholder with step
// index -1 when it concerns the run alone).
export interface DeployRunUpdatePayload {
  runId: string;
  profileId: string;
  outcome: DeployRunOutcome;
  step: DeployStepRecord;
}

// "deploy:run:output": one batch of a running step's output.
export interface DeployRunOutputPayload {
  runId: string;
  stepId: string;
  stream: "stdout" | "stderr";
  text: string;
}

export function deployProfilesList(): Promise<DeployProfile[]> {
  return invoke("deploy_profiles_list");
}

export function deployProfilesCreate(input: DeployProfileInput): Promise<DeployProfile> {
  return invoke("deploy_profiles_create", { input });
}

export function deployProfilesUpdate(id: string, input: DeployProfileInput): Promise<DeployProfile> {
  return invoke("deploy_profiles_update", { id, input });
}

export function deployProfilesDelete(id: string): Promise<unknown> {
  return invoke("deploy_profiles_delete", { id });
}

export function deployStatus(id: string): Promise<DeployStatus> {
  return invoke("deploy_status", { id });
}

export function deployDiff(id: string, paths: string[]): Promise<string> {
  return invoke("deploy_diff", { id, paths });
}

export function deployCommit(profileId: string, message: string): Promise<DeployStatus> {
  return invoke("deploy_commit", { args: { profileId, message } });
}

export function deployPlanBuild(profileId: string, dryRun: boolean): Promise<DeployPlan> {
  return invoke("deploy_plan_build", { args: { profileId, dryRun } });
}

export function deployRunStart(profileId: string, plan: DeployPlan, triggeredBy: string): Promise<DeployRun> {
  return invoke("deploy_run_start", { args: { profileId, plan, triggeredBy } });
}

export function deployRunList(profileId: string, limit: number): Promise<DeployRun[]> {
  return invoke("deploy_run_list", { args: { profileId, limit } });
}

export function deployRunCancel(runId: string): Promise<null> {
  return invoke("deploy_run_cancel", { runId });
}

export function deployRecipesList(): Promise<DeployRecipe[]> {
  return invoke("deploy_recipes_list", {});
}

// The run to roll back before is optional and left out when not given.
function rollbackArgs(profileId: string, beforeRunId: string | undefined) {
  return beforeRunId === undefined ? { profileId } : { profileId, beforeRunId };
}

export function deployRollbackPreview(profileId: string, beforeRunId?: string): Promise<DeployRollbackPreview> {
  return invoke("deploy_rollback_preview", { args: rollbackArgs(profileId, beforeRunId) });
}

// The plan is the preview's plan as the user approved it; the backend refuses the start when the
// rollback it would run now differs from it. Left out when not given.
export function deployRollbackStart(profileId: string, beforeRunId?: string, plan?: DeployPlan): Promise<DeployRun> {
  const args: { profileId: string; beforeRunId?: string; plan?: DeployPlan } = rollbackArgs(profileId, beforeRunId);
  if (plan !== undefined) args.plan = plan;
  return invoke("deploy_rollback_start", { args });
}

export interface DeployAuditExportOptions {
  runId?: string;
  limit?: number;
}

// An absent run id or limit is left out of "args", not sent as null.
export function deployAuditExport(profileId: string, options: DeployAuditExportOptions = {}): Promise<string> {
  const args: { profileId: string; runId?: string; limit?: number } = { profileId };
  if (options.runId !== undefined) args.runId = options.runId;
  if (options.limit !== undefined) args.limit = options.limit;
  return invoke("deploy_audit_export", { args });
}
