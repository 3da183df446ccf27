// The "MCP servers" section's rules: the form of a new or stored server, the recipe presets, the
// arguments text, the input Save sends, when Save may run, the allow-list and a tool's row text.
import type { McpServer, McpServerInput, McpToolInfo, McpTransport } from "../bridge";

// What the editor holds; the arguments are edited apart, as one text (see argsText and splitArgs).
export interface McpForm {
  name: string;
  transport: McpTransport;
  // null for stdio; a text, maybe empty, for http.
  url: string | null;
  command: string;
  args: string[];
  cwd: string;
  enabled: boolean;
  allowedTools: string[];
  allowAllTools: boolean;
  envKeys: string[];
}

export const EMPTY_MCP_FORM: McpForm = {
  name: "",
  transport: "stdio",
  url: null,
  command: "",
  args: [],
  cwd: "",
  enabled: false,
  allowedTools: [],
  allowAllTools: false,
  envKeys: [],
};

export const PRESET_GROUPS = ["Reference connectors", "Gallery"] as const;

export interface McpPreset {
  id: string;
  label: string;
  group: (typeof PRESET_GROUPS)[number];
  packageName: string;
  // The exact release run: npx with a bare name would fetch and run whatever is newest at every
  // test and every use by the assistant.
  version: string;
  envKeys: string[];
}

// The reviewed servers a preset starts. Docker, Kubernetes and Terraform have no published package
// under @modelcontextprotocol, so there is nothing to pin or start for them and they are not offered.
export const MCP_PRESETS: readonly McpPreset[] = [
  {
    id: "github",
    label: "GitHub",
    group: "Reference connectors",
    packageName: "@modelcontextprotocol/server-github",
    version: "2025.4.8",
    envKeys: ["GITHUB_PERSONAL_ACCESS_TOKEN"],
  },
  {
    id: "postgres",
    label: "PostgreSQL",
    group: "Gallery",
    packageName: "@modelcontextprotocol/server-postgres",
    version: "0.6.2",
    envKeys: ["POSTGRES_CONNECTION_STRING"],
  },
  {
    id: "redis",
    label: "Redis",
    group: "Gallery",
    packageName: "@modelcontextprotocol/server-redis",
    version: "2025.4.25",
    envKeys: ["REDIS_URL"],
  },
  {
    id: "slack",
    label: "Slack",
    group: "Gallery",
    packageName: "@modelcontextprotocol/server-slack",
    version: "2025.4.25",
    envKeys: ["SLACK_BOT_TOKEN"],
  },
];

// The presets of a group, in the list's order.
export function presetsIn(group: McpPreset["group"]): McpPreset[] {
  return MCP_PRESETS.filter((preset) => preset.group === group);
}

export function argsText(args: string[]): string {
  return args.join(" ");
}

// Runs of white space separate the arguments; an empty or blank text is no argument.
export function splitArgs(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}

// A new, unsaved server filled from the preset.
export function presetForm(preset: McpPreset): McpForm {
  return {
    ...EMPTY_MCP_FORM,
    name: preset.label,
    command: "npx",
    args: ["-y", `${preset.packageName}@${preset.version}`],
    envKeys: [...preset.envKeys],
  };
}

// A record without a transport is a stdio server; a missing URL or directory is none.
export function formFromServer(server: McpServer): McpForm {
  return {
    name: server.name,
    transport: server.transport ?? "stdio",
    url: server.url ?? null,
    command: server.command,
    args: server.args,
    cwd: server.cwd ?? "",
    enabled: server.enabled,
    allowedTools: server.allowedTools,
    allowAllTools: server.allowAllTools,
    envKeys: server.envKeys,
  };
}

// http keeps the URL typed so far; stdio has none.
export function withTransport(form: McpForm, transport: McpTransport): McpForm {
  return { ...form, transport, url: transport === "http" ? (form.url ?? "") : null };
}

// What Save and "Save allow-list" send: the arguments split from their text, the URL (http only)
// and the working directory trimmed, each null when empty. Name and command go as typed.
export function serverInput(form: McpForm, typedArgs: string): McpServerInput {
  const url = form.transport === "http" ? (form.url ?? "").trim() : "";
  const cwd = form.cwd.trim();
  return {
    name: form.name,
    transport: form.transport,
    url: url === "" ? null : url,
    command: form.command,
    args: splitArgs(typedArgs),
    cwd: cwd === "" ? null : cwd,
    enabled: form.enabled,
    allowedTools: form.allowedTools,
    allowAllTools: form.allowAllTools,
    envKeys: form.envKeys,
  };
}

// A name, and the URL (http) or the command (stdio), each not blank.
export function canSave(form: McpForm): boolean {
  if (form.name.trim() === "") return false;
  if (form.transport === "http") return (form.url ?? "").trim() !== "";
  return form.command.trim() !== "";
}

// Adds the tool's name at the end of the allow-list, or takes it out when it is there.
export function toggleTool(allowed: string[], name: string): string[] {
  return allowed.includes(name) ? allowed.filter((entry) => entry !== name) : [...allowed, name];
}

export function toolAllowed(form: McpForm, tool: McpToolInfo): boolean {
  return form.allowAllTools || form.allowedTools.includes(tool.name);
}

export function toolLine(tool: McpToolInfo): string {
  const line = `${tool.name} · ${tool.riskClass}`;
  return tool.requiresApproval ? `${line} · approval required` : line;
}
