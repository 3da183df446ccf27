// Deploy profiles, planning, runs, rollbacks and the audit export.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type DeployProfile = JsonRecord;
export type DeployProfileInput = JsonRecord;
export type DeployStatus = JsonRecord;
export type DeployPlan = JsonRecord;
export type DeployRun = JsonRecord;
export type DeployRecipe = JsonRecord;
export type DeployRollbackPreview = JsonRecord;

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

export function deployRollbackStart(profileId: string, beforeRunId?: string): Promise<DeployRun> {
  return invoke("deploy_rollback_start", { args: rollbackArgs(profileId, beforeRunId) });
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
