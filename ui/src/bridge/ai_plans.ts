// Plan cards of the assistant, operational runbooks and fleet drift checks.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type PlanDecision = JsonRecord;
export type RunbookEntry = JsonRecord;
export type RunbookInput = JsonRecord;
export type RunbookPrepareExecutionInput = JsonRecord;
export type RunbookExecutionPreview = JsonRecord;
export type McpCallResult = JsonRecord;
export type FleetDriftPrepareInput = JsonRecord;
export type FleetDriftPreview = JsonRecord;
export type FleetDriftDecisionInput = JsonRecord;
export type FleetDriftReport = JsonRecord;

export interface PlanExecution {
  planId: string;
  sessionId: string;
  sessionKind: "ssh" | "local";
  command: string;
  runId?: string | null;
}

export interface McpPlanExecuteInput {
  planId: string;
  serverId: string;
  toolName: string;
  argumentsJson: string;
}

export function aiPlanApprove(decision: PlanDecision): Promise<unknown> {
  return invoke("ai_plan_approve", { decision });
}

export function aiPlanExecute(execution: PlanExecution): Promise<unknown> {
  const { planId, sessionId, sessionKind, command, runId } = execution;
  return invoke("ai_plan_execute", { planId, sessionId, sessionKind, command, runId: runId ?? null });
}

// The handler reads the one key "input"; the four fields travel inside it.
export function aiMcpPlanExecute(input: McpPlanExecuteInput): Promise<McpCallResult> {
  const { planId, serverId, toolName, argumentsJson } = input;
  return invoke("ai_mcp_plan_execute", { input: { planId, serverId, toolName, argumentsJson } });
}

export function aiRunbookList(): Promise<RunbookEntry[]> {
  return invoke("ai_runbook_list", {});
}

export function aiRunbookCreate(input: RunbookInput): Promise<RunbookEntry> {
  return invoke("ai_runbook_create", { input });
}

export function aiRunbookDelete(id: string): Promise<unknown> {
  return invoke("ai_runbook_delete", { id });
}

export function aiRunbookPrepareExecution(input: RunbookPrepareExecutionInput): Promise<RunbookExecutionPreview> {
  return invoke("ai_runbook_prepare_execution", { input });
}

export function aiFleetDriftPreview(input: FleetDriftPrepareInput): Promise<FleetDriftPreview> {
  return invoke("ai_fleet_drift_preview", { input });
}

export function aiFleetDriftDecide(input: FleetDriftDecisionInput): Promise<FleetDriftReport> {
  return invoke("ai_fleet_drift_decide", { input });
}
