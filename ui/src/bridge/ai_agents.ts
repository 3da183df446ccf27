// Local coding-agent handoffs and supervised runs, and verified changes to a Git workspace.
import { invoke } from "./core";
import type { ChatRequest } from "./ai_chat";

// A coding agent this computer may have. `runtimeKind` is "desktop" for a desktop application,
// else a command-line agent.
export type AgentRuntimeInfo = {
  id: string;
  label: string;
  runtimeKind: string;
  installed: boolean;
  executablePath: string | null;
};

export type AgentHandoffPreviewInput = {
  runtimeId: string;
  request: ChatRequest;
};

// The exact, redacted context a handoff would give the agent; it expires at `expiresAt` (Unix seconds).
export type AgentHandoffPreview = {
  handoffId: string;
  runtime: AgentRuntimeInfo;
  task: string;
  contextPreview: string;
  redactionCount: number;
  includedLayers: string[];
  contextCharCount: number;
  expiresAt: number;
  approvalRequired: boolean;
  launchAvailable: boolean;
  excludedData: string[];
};

export type AgentHandoffOutcome = "approved" | "rejected";

export type AgentHandoffDecisionInput = {
  handoffId: string;
  runtimeId: string;
  outcome: AgentHandoffOutcome;
};

export type AgentHandoffDecision = {
  handoffId: string;
  runtimeId: string;
  runtimeLabel: string;
  outcome: AgentHandoffOutcome;
  decidedAt: number;
  launchAvailable: boolean;
};

// `runId` is chosen by the page (letters, digits and "-"), so that its events can be told apart
// before the start answers.
export type AgentRunStartInput = {
  handoffId: string;
  runId: string;
};

export type AgentRunStartResponse = {
  runId: string;
  runtimeId: string;
  runtimeLabel: string;
  status: string;
  policy: string;
  timeoutSeconds: number;
};

// The payload of AI_AGENT_RUN_EVENT. A status event carries `status` ("running", "completed",
// "failed", "cancelled") and may carry a text; an output event carries `stream` and `text`.
export type AgentRunEvent = {
  runId: string;
  kind: "status" | "output";
  status: string | null;
  stream: "stdout" | "stderr" | null;
  text: string | null;
  exitCode?: number | null;
};

export type VerifiedChangePrepareInput = {
  runId: string;
  workspacePath: string;
  patch: string;
};

// One verification step; `status` is "passed", "failed" or "pending".
export type VerifiedChangeCheck = {
  id: string;
  label: string;
  command: string;
  status: string;
  exitCode: number | null;
  output: string | null;
};

export type VerifiedChangePreview = {
  proposalId: string;
  runId: string;
  workspaceLabel: string;
  patch: string;
  patchHash: string;
  changedFiles: string[];
  checks: VerifiedChangeCheck[];
  expiresAt: number;
  approvalRequired: boolean;
};

export type VerifiedChangeDecisionInput = {
  proposalId: string;
  patchHash: string;
  outcome: "approved" | "rejected";
};

// `status` is "completed" when the patch was applied and verified, "cancelled" when rejected,
// otherwise "failed".
export type VerifiedChangeResult = {
  proposalId: string;
  runId: string;
  outcome: "approved" | "rejected";
  status: string;
  patchHash: string;
  changedFiles: string[];
  checks: VerifiedChangeCheck[];
  rolledBack: boolean;
};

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
