// Assistant records for units: settings with AI on, a shell card for a local session and an MCP
// card; fields override.
import type { AiSettings, PlanCard } from "../bridge";

export function aiSettings(fields: Partial<AiSettings> = {}, config: Partial<AiSettings["config"]> = {}): AiSettings {
  return {
    id: "default",
    enabled: true,
    defaultProvider: "echo",
    defaultModel: "echo-1",
    localOnly: false,
    previewContext: false,
    redactionMode: "standard",
    config: {
      providerModels: {},
      includeHostNotes: true,
      contextCharBudget: 16000,
      modeModels: {},
      openaiCompatibleBaseUrl: "",
      openaiCompatibleModel: "",
      autoContinueAfterPlan: true,
      ...config,
    },
    updatedAt: 0,
    ...fields,
  };
}

export function planCard(fields: Partial<PlanCard> = {}, action: Partial<PlanCard["action"]> = {}): PlanCard {
  return {
    id: "plan-1",
    conversationId: "c-1",
    runId: "run-1",
    title: "Proposed shell command",
    target: { kind: "local", sessionId: "0123456789abcdef", hostLabel: null, address: null },
    action: { id: "a-1", command: "ls /tmp", summary: "", risk: "execute", reasons: [], ...action },
    createdAt: 0,
    stepIndex: 1,
    stepCount: 1,
    planGroupId: "",
    targetHosts: [],
    planKind: "shell",
    mcpServerId: null,
    mcpToolName: null,
    mcpArgumentsJson: null,
    ...fields,
  };
}

export const mcpCard = (risk: PlanCard["action"]["risk"] = "read") =>
  planCard(
    {
      planKind: "mcp",
      target: { kind: "mcp", sessionId: null, hostLabel: "everything", address: null },
      mcpServerId: "srv-1",
      mcpToolName: "echo",
      mcpArgumentsJson: '{"message":"hi"}',
    },
    { risk },
  );
