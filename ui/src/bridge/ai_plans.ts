// Plan cards of the assistant, operational runbooks and fleet drift checks.
import { invoke } from "./core";
import type { McpCallResult } from "./mcp";

// The fleet drift categories: the facts compared, and whether a remote probe collects them.
export type FleetDriftKind = "system" | "services" | "packages" | "config" | "deployment";

export interface FleetDriftPrepareInput {
  kind: FleetDriftKind;
  referenceHostId: string;
  targetHostIds: string[];
}

// A host of a drift run as the preview resolved it; connected: a session of it was connected then.
export interface FleetHostTarget {
  hostId: string;
  label: string;
  connected: boolean;
}

// What an approval would collect. probeCommand is the exact command sent to every host, null when
// the category reads cached deploy data; expiresAt is Unix seconds.
export interface FleetDriftPreview {
  driftId: string;
  kind: FleetDriftKind;
  reference: FleetHostTarget;
  targets: FleetHostTarget[];
  probeCommand: string | null;
  dataBoundary: string;
  expiresAt: number;
  approvalRequired: boolean;
}

export interface FleetDriftDecisionInput {
  driftId: string;
  outcome: "approved" | "rejected";
}

// One difference from the reference: "missing" (only the reference has the key), "extra" (only
// the host) or "different".
export interface FleetDriftItem {
  key: string;
  classification: string;
  baseline: string | null;
  actual: string | null;
}

// One comparison host's result; status is "aligned", "drifted" or "failed" (with its error).
export interface FleetHostDrift {
  hostId: string;
  label: string;
  status: string;
  factCount: number;
  driftCount: number;
  omittedCount: number;
  items: FleetDriftItem[];
  error: string | null;
}

export interface FleetDriftReport {
  driftId: string;
  kind: FleetDriftKind;
  reference: FleetHostTarget;
  hosts: FleetHostDrift[];
  driftedHostCount: number;
  generatedAt: number;
  remediationPlans: PlanCard[];
}

export type RiskClass = "read" | "execute" | "mutate" | "destructive" | "external_network";

export interface PlanTarget {
  kind: string;
  sessionId: string | null;
  hostLabel: string | null;
  address: string | null;
}

// What a card runs.
export interface PlanAction {
  id: string;
  command: string;
  summary: string;
  risk: RiskClass;
  reasons: string[];
}

// One host of a card meant for several hosts.
export interface PlanHostTarget {
  hostId: string | null;
  hostLabel: string | null;
  address: string | null;
}

// One plan card: step stepIndex (from 1) of stepCount; the three MCP keys are null on other cards.
export interface PlanCard {
  id: string;
  conversationId: string;
  runId: string;
  title: string;
  target: PlanTarget;
  action: PlanAction;
  createdAt: number;
  stepIndex: number;
  stepCount: number;
  planGroupId: string;
  targetHosts: PlanHostTarget[];
  planKind: "shell" | "runbook" | "mcp";
  mcpServerId: string | null;
  mcpToolName: string | null;
  mcpArgumentsJson: string | null;
}

// The user's decision on a card, as sent (the optional keys may be absent or null) and as answered
// back (every key written, an unset one as null). outcome is "approved", "rejected", "edited" or
// "copied"; any other text is recorded as it is.
export interface PlanDecision {
  planId: string;
  outcome: string;
  // The command as approved (the edited text after an edit).
  command?: string | null;
  runId?: string | null;
  conversationId?: string | null;
}

// One saved runbook. Times are Unix seconds.
export interface RunbookEntry {
  id: string;
  title: string;
  body: string;
  tags: string[];
  createdAt: number;
  updatedAt: number;
}

// Absent tags are none.
export interface RunbookInput {
  title: string;
  body: string;
  tags?: string[];
}

export interface RunbookPrepareExecutionInput {
  runbookId: string;
  sessionId: string;
  sessionKind: string;
  targetLabel: string;
}

// A runbook prepared as one approval-gated plan card per step.
export interface RunbookExecutionPreview {
  executionId: string;
  runbook: RunbookEntry;
  targetLabel: string;
  commandCount: number;
  plans: PlanCard[];
  approvalRequired: boolean;
  dataBoundary: string;
}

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

export function aiPlanApprove(decision: PlanDecision): Promise<Required<PlanDecision>> {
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

// An approval answers the report; a rejection answers null.
export function aiFleetDriftDecide(input: FleetDriftDecisionInput): Promise<FleetDriftReport | null> {
  return invoke("ai_fleet_drift_decide", { input });
}
