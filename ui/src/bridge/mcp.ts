// MCP server records, their connection test and their stored environment secrets.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type McpServer = JsonRecord;
export type McpServerInput = JsonRecord;
export type McpTestResult = JsonRecord;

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
