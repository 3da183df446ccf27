// The command palette's entries: its actions, and the rows and search values of hosts and snippets.
import { defaultFilter } from "cmdk";
import type { Group, Host } from "../bridge";
import { type Snippet, firstLine } from "../snippets/snippet_logic";
import type { ShortcutId } from "./shortcuts";

export type PaletteActionId =
  | "new-host"
  | "new-local"
  | "reconnect"
  | "close-tab"
  | "toggle-sidebar"
  | "snippets"
  | "groups"
  | "ai-panel"
  | "ai-ask"
  | "ai-fix"
  | "ai-plan"
  | "ai-quick-command"
  | "deploy-panel"
  | "settings";

export interface PaletteAction {
  id: PaletteActionId;
  label: string;
  // The shortcut whose key label shows beside the action.
  shortcut: ShortcutId | null;
}

// In the order the palette lists them.
export const PALETTE_ACTIONS: readonly PaletteAction[] = [
  { id: "new-host", label: "New host", shortcut: "new-host" },
  { id: "new-local", label: "New local terminal", shortcut: "new-tab" },
  { id: "reconnect", label: "Reconnect active session", shortcut: "reconnect" },
  { id: "close-tab", label: "Close active tab", shortcut: "close-tab" },
  { id: "toggle-sidebar", label: "Toggle sidebar", shortcut: "toggle-sidebar" },
  { id: "snippets", label: "Open snippets", shortcut: "snippets" },
  { id: "groups", label: "Manage groups", shortcut: null },
  { id: "ai-panel", label: "Toggle Harbrek AI panel", shortcut: null },
  { id: "ai-ask", label: "Ask Harbrek AI", shortcut: null },
  { id: "ai-fix", label: "Fix with Harbrek AI", shortcut: null },
  { id: "ai-plan", label: "Plan with Harbrek AI", shortcut: null },
  { id: "ai-quick-command", label: "Quick command (terminal)", shortcut: "quick-command" },
  { id: "deploy-panel", label: "Open Deploy panel", shortcut: null },
  { id: "settings", label: "Open settings", shortcut: "settings" },
];

export const FIX_DRAFT = "Suggest a safe fix. Propose commands in fenced code blocks.";
export const PLAN_DRAFT =
  "Draft the steps for this change. Put each command in its own bash block so I can approve them in order.";

// The command menu tells its entries apart by their values: two hosts may share every searched field
// (they differ only in the port), so each entry's value is a key of its own and its search value goes
// as its one keyword.
export function actionKey(action: PaletteAction): string {
  return `action:${action.id}`;
}

export function hostKey(host: Host): string {
  return `host:${host.id}`;
}

export function snippetKey(snippet: Snippet): string {
  return `snippet:${snippet.id}`;
}

// The menu's own fuzzy matching, over an entry's search value alone: its key never matches.
export function matchSearchValue(_key: string, search: string, keywords?: string[]): number {
  return defaultFilter(keywords?.join(" ") ?? "", search);
}

export function actionSearchValue(action: PaletteAction): string {
  return `${action.label} ${action.id}`;
}

export function groupNameOf(host: Host, groups: readonly Group[]): string {
  if (host.groupId === null) return "Ungrouped";
  return groups.find((group) => group.id === host.groupId)?.name ?? "Group";
}

// The small line under a host's label: where it connects and its group.
export function hostDetail(host: Host, groups: readonly Group[]): string {
  return `${host.username}@${host.address}:${host.port} · ${groupNameOf(host, groups)}`;
}

export function hostSearchValue(host: Host, groups: readonly Group[]): string {
  return [host.label, host.address, host.username, groupNameOf(host, groups), ...host.tags].join(" ");
}

export function snippetDetail(snippet: Snippet): string {
  return firstLine(snippet.command);
}

export function snippetSearchValue(snippet: Snippet): string {
  return [snippet.name, snippet.command, ...snippet.tags].join(" ");
}
