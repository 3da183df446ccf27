// The command bridge as views import it: the core, every command wrapper and the event names.
export {
  AppCommandError,
  PREVIEW_MESSAGE,
  acknowledgeOutput,
  claimOutput,
  invoke,
  isDesktopShell,
  releaseOutput,
  subscribe,
  toAppCommandError,
} from "./core";
export type { DesktopBridge, Unsubscribe } from "./core";
export { COMMANDS } from "./commandNames";
export type { CommandKind, CommandName } from "./commandNames";
export * from "./events";
export * from "./system";
export * from "./ssh";
export * from "./local_terminal";
export * from "./hosts";
export * from "./settings";
export * from "./snippets";
export * from "./workspaces";
export * from "./deploy";
export * from "./port_forwards";
export * from "./files";
export * from "./mcp";
export * from "./ai_chat";
export * from "./ai_history";
export * from "./ai_plans";
export * from "./ai_agents";
export * from "./toolkits";
