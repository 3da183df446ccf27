// Local coding-agent handoffs and supervised runs, and verified changes to a Git workspace.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

// Not built yet in the backend, so still loose: agent runtimes, handoffs and runs, verified changes.
export type AgentRuntimeInfo = JsonRecord;
export type AgentHandoffPreviewInput = JsonRecord;
export type AgentHandoffPreview = JsonRecord;
export type AgentHandoffDecisionInput = JsonRecord;
export type AgentHandoffDecision = JsonRecord;
export type AgentRunStartInput = JsonRecord;
export type AgentRunStartResponse = JsonRecord;
export type VerifiedChangePrepareInput = JsonRecord;
export type VerifiedChangePreview = JsonRecord;
export type VerifiedChangeDecisionInput = JsonRecord;
export type VerifiedChangeResult = JsonRecord;

export function aiAgentRuntimesList(): Promise<AgentRuntimeInfo[]> {
  return invoke("ai_agent_runtimes_list", {});
}

export function aiAgentHandoffPreview(input: AgentHandoffPreviewInput): Promise<AgentHandoffPreview> {
  return invoke("ai_agent_handoff_preview", { input });
}

export function aiAgentHandoffDecide(input: AgentHandoffDecisionInput): Promise<AgentHandoffDecision> {
  return invoke("ai_agent_handoff_decide", { input });
}

export function aiAgentRunStart(input: AgentRunStartInput): Promise<AgentRunStartResponse> {
  return invoke("ai_agent_run_start", { input });
}

// Resolves true when the run was still active.
export function aiAgentRunStop(runId: string): Promise<boolean> {
  return invoke("ai_agent_run_stop", { runId });
}

export function aiVerifiedChangePrepare(input: VerifiedChangePrepareInput): Promise<VerifiedChangePreview> {
  return invoke("ai_verified_change_prepare", { input });
}

export function aiVerifiedChangeDecide(input: VerifiedChangeDecisionInput): Promise<VerifiedChangeResult> {
  return invoke("ai_verified_change_decide", { input });
}
