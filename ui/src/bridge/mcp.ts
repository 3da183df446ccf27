// MCP server records, their connection test and their stored environment secrets.
import { invoke } from "./core";

export type McpTransport = "stdio" | "http";

// One configured server; envKeys names the variables whose values are in the secret store. Times
// are Unix seconds; every key is written, an unset value as null.
export interface McpServer {
  id: string;
  name: string;
  transport: McpTransport;
  url: string | null;
  command: string;
  args: string[];
  cwd: string | null;
  enabled: boolean;
  allowedTools: string[];
  allowAllTools: boolean;
  envKeys: string[];
  lastError: string | null;
  lastConnectedAt: number | null;
  createdAt: number;
  updatedAt: number;
}

// What create and update read: "name" and "command" are required; an absent key of the others
// keeps the default (transport "stdio", off, empty lists), url and cwd also take null as none. A
// transport of "http" or "sse" is stored as "http", anything else as "stdio".
export interface McpServerInput {
  name: string;
  transport?: string;
  url?: string | null;
  command: string;
  args?: string[];
  cwd?: string | null;
  enabled?: boolean;
  allowedTools?: string[];
  allowAllTools?: boolean;
  envKeys?: string[];
}

export type McpRiskClass = "read" | "mutate" | "external_network";

// A discovered tool with its policy verdict.
export interface McpToolInfo {
  serverId: string;
  serverName: string;
  name: string;
  qualifiedName: string;
  description: string | null;
  riskClass: McpRiskClass;
  requiresApproval: boolean;
  allowed: boolean;
}

// error is null when ok.
export interface McpTestResult {
  ok: boolean;
  tools: McpToolInfo[];
  error: string | null;
}

// A tool call's answer: ok is always true, the output redacted.
export interface McpCallResult {
  ok: boolean;
  output: string;
  redacted: boolean;
}

export function mcpServersList(): Promise<McpServer[]> {
  return invoke("mcp_servers_list", {});
}

export function mcpServersCreate(input: McpServerInput): Promise<McpServer> {
  return invoke("mcp_servers_create", { input });
}

export function mcpServersUpdate(id: string, input: McpServerInput): Promise<McpServer> {
  return invoke("mcp_servers_update", { id, input });
}

export function mcpServersDelete(id: string): Promise<unknown> {
  return invoke("mcp_servers_delete", { id });
}

export function mcpServersTest(id: string): Promise<McpTestResult> {
  return invoke("mcp_servers_test", { id });
}

export function mcpEnvSetKey(serverId: string, key: string, value: string): Promise<McpServer> {
  return invoke("mcp_env_set_key", { serverId, key, value });
}
