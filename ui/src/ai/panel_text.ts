// What the AI panel shows that follows from its state: the header's provider line, the context
// badge, the thinking bar's texts, which messages and pending cards the thread draws, and the order
// of the conversations list.
import type { AiSettings, Group, Host, StoredConversation } from "../bridge";
import type { AiMode, ChatMessage, ThreadPlan } from "../stores/ai_panel_store";

export function providerLine(settings: AiSettings | null): string {
  return `${settings?.defaultProvider || "Provider"} · ${settings?.defaultModel || "Automatic model"}`;
}

const PINNED_PREVIEW_LENGTH = 48;

export interface BadgeInput {
  mode: AiMode;
  pinnedSelection: string | null;
  liveSelection: string | null;
  recentOutput: string | null;
  host: Host | null;
  hostB: Host | null;
  expandGroupId: string | null;
  groups: readonly Group[];
  expandTag: string;
}

// The first that applies, from a pinned selection down to "No session context".
export function contextBadge(input: BadgeInput): string {
  const pinned = input.pinnedSelection?.trim() ?? "";
  if (pinned !== "") {
    const cut = pinned.length > PINNED_PREVIEW_LENGTH ? `${pinned.slice(0, PINNED_PREVIEW_LENGTH).trim()}…` : pinned;
    return `Selection pinned: ${cut}`;
  }
  if ((input.liveSelection?.trim() ?? "") !== "") return "Terminal selection attached";
  if ((input.recentOutput ?? "") !== "") return "Recent scrollback attached";
  if (input.mode === "compare") {
    if (input.host !== null && input.hostB !== null) return `Compare: ${input.host.label} vs ${input.hostB.label}`;
    if (input.expandGroupId !== null) {
      const group = input.groups.find((entry) => entry.id === input.expandGroupId);
      return group === undefined ? "Compare group expansion" : `Compare group: ${group.name}`;
    }
    const tag = input.expandTag.trim();
    if (tag !== "") return `Compare tag: ${tag}`;
  }
  if (input.host !== null) return `Host: ${input.host.label}`;
  if (input.mode === "timeline") return "Session timeline attached";
  if (input.mode === "incident_report") return "Incident report mode";
  if (input.mode === "search_docs") return "Search Harbrek docs and runbooks";
  return "No session context";
}

const ANALYZER_STEP: Record<string, string> = {
  log_analyzer: "Analyzing logs…",
  stack_trace: "Parsing stack trace…",
  ssh_doctor: "Running SSH diagnostics…",
  service_failure: "Diagnosing service failure…",
  permission: "Analyzing permissions…",
  port_conflict: "Checking port conflicts…",
  dependency: "Inspecting dependencies…",
};

const GENERATOR_STEP: Record<string, string> = {
  translate: "Translating command…",
  snippet: "Building snippet…",
  regex: "Generating regex…",
  cron: "Building cron schedule…",
  docker: "Generating Docker command…",
  kubernetes: "Generating kubectl command…",
  sql: "Writing SQL query…",
};

const MODE_STEPS: Partial<Record<AiMode, readonly string[]>> = {
  explain: ["Reading terminal output…", "Explaining what happened…", "Drafting the answer…"],
  fix: ["Diagnosing the issue…", "Gathering host context…", "Drafting a safe fix…"],
  plan: ["Reading the session…", "Ordering the steps…", "Drafting a plan…"],
  compare: ["Comparing hosts…", "Collecting probe results…", "Summarizing differences…"],
  timeline: ["Reviewing session timeline…", "Ordering events…", "Summarizing activity…"],
  incident_report: ["Drafting incident report…", "Collecting evidence…", "Formatting the report…"],
  mcp: ["Querying MCP tools…", "Reading tool results…", "Summarizing findings…"],
  search_docs: ["Searching Harbrek docs…", "Ranking relevant hits…", "Drafting the answer…"],
};

const FOLLOW_UP_STEPS = ["Reviewing command output…", "Checking for errors…", "Planning next steps…"];
const OTHER_STEPS = ["Thinking…", "Gathering host context…", "Reading recent scrollback…", "Drafting a response…"];

// The detail lines the thinking bar steps through.
export function thinkingSteps(mode: AiMode, analyzeKind: string, generateKind: string, followUp: boolean): readonly string[] {
  if (followUp) return FOLLOW_UP_STEPS;
  if (mode === "analyze") return [ANALYZER_STEP[analyzeKind] ?? "Analyzing context…", "Gathering host context…", "Drafting findings…"];
  if (mode === "generate") return [GENERATOR_STEP[generateKind] ?? "Generating command…", "Checking command safety…", "Finalizing output…"];
  return MODE_STEPS[mode] ?? OTHER_STEPS;
}

// Whether the message answers an automatic follow-up: the message just before it is one.
export function answersFollowUp(messages: readonly ChatMessage[], messageId: string | null): boolean {
  const at = messages.findIndex((message) => message.id === messageId);
  return at > 0 && messages[at - 1].role === "user" && messages[at - 1].planFollowUp === true;
}

function hasAttachments(message: ChatMessage): boolean {
  return (message.plans?.length ?? 0) > 0 || (message.memoryProposals?.length ?? 0) > 0 || (message.snippetProposal ?? null) !== null;
}

// The thread leaves out an assistant message with nothing to show yet (the reply's placeholder
// before its first streamed text).
export function shownMessages(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.filter((message) => message.role !== "assistant" || message.content.trim() !== "" || hasAttachments(message));
}

// Pending cards that belong to no message, drawn on their own after the thread.
export function standalonePlans(messages: readonly ChatMessage[], pending: readonly ThreadPlan[]): ThreadPlan[] {
  const attached = new Set(messages.flatMap((message) => (message.plans ?? []).map((plan) => plan.id)));
  return pending.filter((plan) => !attached.has(plan.id));
}

export function showsStepHint(pending: readonly ThreadPlan[]): boolean {
  return pending.length > 1 && pending.some((plan) => (plan.stepCount ?? 1) > 1);
}

// Pinned conversations first; within each group the backend's order (most recently updated first).
export function orderConversations(conversations: readonly StoredConversation[]): StoredConversation[] {
  return [...conversations.filter((entry) => entry.pinned), ...conversations.filter((entry) => !entry.pinned)];
}
