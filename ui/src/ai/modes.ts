// The assistant's modes, workflows and sub-kinds: their labels, default prompts, send labels and the
// composer's placeholder.
import type { AiMode } from "../stores/ai_panel_store";

export interface ModeEntry {
  id: AiMode;
  label: string;
  hint: string;
}

export interface WorkflowEntry {
  id: AiMode;
  label: string;
}

export interface KindEntry {
  id: string;
  label: string;
  prompt: string;
}

// The mode picker's four buttons, in order.
export const MODES: readonly ModeEntry[] = [
  { id: "ask", label: "Chat", hint: "Ask and explain without running commands." },
  { id: "analyze", label: "Diagnose", hint: "Investigate the active terminal and host." },
  { id: "plan", label: "Plan", hint: "Draft safe steps before anything runs." },
  { id: "fix", label: "Agent", hint: "Propose actions that always wait for approval." },
];

// The workflow select's entries, after its empty "Workflows…" option.
export const WORKFLOWS: readonly WorkflowEntry[] = [
  { id: "explain", label: "Explain output" },
  { id: "generate", label: "Generate" },
  { id: "compare", label: "Compare hosts" },
  { id: "search_docs", label: "Search docs" },
  { id: "timeline", label: "Session timeline" },
  { id: "incident_report", label: "Incident report" },
  { id: "memory", label: "Infrastructure memory" },
  { id: "mcp", label: "Connected tools" },
];

export const GENERATE_KINDS: readonly KindEntry[] = [
  { id: "translate", label: "Bash ↔ PowerShell", prompt: "Translate this command between Bash and PowerShell." },
  { id: "snippet", label: "Snippet", prompt: "Create a reusable snippet for: " },
  { id: "regex", label: "Regex", prompt: "Build a regex for: " },
  { id: "cron", label: "Cron", prompt: "Build a cron schedule for: " },
  { id: "docker", label: "Docker", prompt: "Generate a Docker command for: " },
  { id: "kubernetes", label: "Kubernetes", prompt: "Generate a kubectl command for: " },
  { id: "sql", label: "SQL", prompt: "Write a SQL query for: " },
];

export const ANALYZE_KINDS: readonly KindEntry[] = [
  {
    id: "general",
    label: "General diagnosis",
    prompt:
      "Analyze the attached terminal context. Summarize likely root cause and propose diagnostic commands if needed.",
  },
  { id: "log_analyzer", label: "Log analyzer", prompt: "Analyze these logs. Find the first error and likely cause." },
  { id: "stack_trace", label: "Stack trace", prompt: "Analyze this stack trace and identify the root cause." },
  { id: "ssh_doctor", label: "SSH doctor", prompt: "Diagnose this SSH connection issue using the attached context." },
  {
    id: "service_failure",
    label: "Service failure",
    prompt: "Why did this service fail? Propose safe diagnostic commands.",
  },
  { id: "permission", label: "Permission analyzer", prompt: "Analyze this permission or access denied error." },
  { id: "port_conflict", label: "Port conflict", prompt: "Diagnose this port bind or conflict issue." },
  { id: "dependency", label: "Dependency conflict", prompt: "Analyze this dependency or package conflict." },
];

export const COMPARE_KINDS: readonly KindEntry[] = [
  {
    id: "servers",
    label: "Servers",
    prompt: "Compare these two hosts. Summarize metadata differences and propose read-only probes if needed.",
  },
  {
    id: "packages",
    label: "Packages",
    prompt: "Compare installed packages between these two hosts. Propose read-only list commands.",
  },
  {
    id: "services",
    label: "Services",
    prompt: "Compare systemd services between these hosts. Propose status/list probes.",
  },
  { id: "disk", label: "Disk usage", prompt: "Compare disk usage and mounts between these hosts." },
  { id: "docker", label: "Docker", prompt: "Compare Docker containers and images between these hosts." },
  {
    id: "env",
    label: "Environment",
    prompt: "Compare environment variables (redact secrets). Propose read-only inspection.",
  },
  { id: "config", label: "Configuration", prompt: "Compare configuration files via safe read-only commands." },
];

// A generator kind outside the table is asked for as a plain shell command.
const OTHER_GENERATE_PROMPT = "Build a shell command for: ";

const FIXED_PROMPTS: Partial<Record<AiMode, string>> = {
  explain: "Explain what this output means and likely causes.",
  fix: "Suggest a safe fix for this issue. Propose commands in fenced code blocks.",
  plan: "Draft the steps for this change. Put each command in its own bash block so I can approve them in order.",
  timeline: "Summarize this session timeline. What happened, in order? Flag anything unusual.",
  incident_report:
    "Generate an incident report from this session timeline. Include RCA hypotheses and follow-up actions.",
  mcp: "Use connected MCP tools plus the active session to answer. Cite which sources you used.",
  search_docs: "Search Harbrek docs and runbooks for:",
  memory: "What should I remember about this host or environment?",
};

const SEND_LABELS: Partial<Record<AiMode, string>> = {
  explain: "Explain",
  fix: "Propose fix",
  plan: "Draft plan",
  analyze: "Analyze",
  compare: "Compare",
  timeline: "Summarize timeline",
  incident_report: "Draft report",
  mcp: "Query MCP tools",
  generate: "Generate",
};

function promptOf(kinds: readonly KindEntry[], id: string): string | undefined {
  return kinds.find((entry) => entry.id === id)?.prompt;
}

// The generator kind the composer shows and uses: a stored kind outside the table (the quick
// command's) reads as "translate".
export function shownGenerateKind(kind: string): string {
  return GENERATE_KINDS.some((entry) => entry.id === kind) ? kind : "translate";
}

export function isWorkflow(mode: AiMode): boolean {
  return WORKFLOWS.some((entry) => entry.id === mode);
}

// The text an empty composer is filled with; "" in ask mode.
export function defaultPrompt(mode: AiMode, generateKind: string, analyzeKind: string, compareKind: string): string {
  switch (mode) {
    case "generate":
      return promptOf(GENERATE_KINDS, shownGenerateKind(generateKind)) ?? OTHER_GENERATE_PROMPT;
    case "analyze":
      return promptOf(ANALYZE_KINDS, analyzeKind) ?? "";
    case "compare":
      return promptOf(COMPARE_KINDS, compareKind) ?? "";
    default:
      return FIXED_PROMPTS[mode] ?? "";
  }
}

export function sendLabel(mode: AiMode): string {
  return SEND_LABELS[mode] ?? "Send";
}

export function composerPlaceholder(mode: AiMode, busy: boolean): string {
  if (busy) return "Waiting for Harbrek AI…";
  if (mode === "fix") return "Describe what is broken. Commands wait for your approval.";
  if (mode === "plan") return "Describe the change. Harbrek drafts the steps first.";
  return "Ask about this host, output, or error…";
}
