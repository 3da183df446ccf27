// The assistant's status, settings, provider keys, conversations and infrastructure memory.
import { invoke } from "./core";
import type { PlanCard } from "./ai_plans";

// The host a question is about, as the assistant's context describes it.
export interface ContextHost {
  hostId: string | null;
  label: string | null;
  address: string | null;
  port: number | null;
  username: string | null;
  tags: string[];
  authMethod: string | null;
}

// The terminal a question comes from.
export interface ActiveSession {
  sessionId: string | null;
  kind: string;
  title: string | null;
}

export type SelectionSource = "selection" | "scrollback" | "command_output";

export interface ContextSelection {
  source: SelectionSource;
  text: string;
}

// One question of a chat run (ai_chat_send, ai_context_preview). The page writes every key, an
// unset one as null; it never sends a workspace id.
export interface ChatRequest {
  mode: string;
  userMessage: string;
  host: ContextHost | null;
  session: ActiveSession | null;
  selection: ContextSelection | null;
  recentOutput: string | null;
  provider: string | null;
  model: string | null;
  generateKind: string | null;
  analyzeKind: string | null;
  compareKind: string | null;
  compareTargets: ContextHost[];
  expandGroupId: string | null;
  expandTag: string | null;
  conversationId: string | null;
  planFollowUp: boolean | null;
  executedCommand: string | null;
  includeHostNotes: boolean | null;
  stream: boolean;
  clientRunId: string | null;
  deployProfileId: string | null;
}

// A fact the assistant proposes to remember.
export interface MemoryProposal {
  id: string;
  title: string | null;
  body: string;
  scope: "host" | "group" | "global";
  scopeId: string | null;
}

// A generated snippet the assistant proposes to save.
export interface SnippetProposal {
  name: string;
  command: string;
  description: string | null;
}

// The answer of a chat run.
export interface ChatResponse {
  runId: string;
  conversationId: string;
  assistantText: string;
  plans: PlanCard[];
  provider: string;
  model: string;
  memoryProposals: MemoryProposal[];
  snippetProposal: SnippetProposal | null;
}

// "ai:stream": one piece of the followed answer's text.
export interface AiStreamPayload {
  runId: string;
  delta: string;
}

// "ai:error": a run ended with this message.
export interface AiErrorPayload {
  runId: string;
  message: string;
}

// One entry of the provider list.
export interface ProviderInfo {
  id: string;
  label: string;
  needsApiKey: boolean;
  defaultModel: string;
  models: string[];
}

// providersWithKeys names the providers with a key saved (none when the secret store did not
// answer in time).
export interface AiStatus {
  enabled: boolean;
  localOnly: boolean;
  providers: ProviderInfo[];
  providersWithKeys: string[];
}

export interface AiSettingsConfig {
  // Provider id to the model ids its last listing found.
  providerModels: Record<string, string[]>;
  includeHostNotes: boolean;
  contextCharBudget: number;
  // Assistant mode to model id.
  modeModels: Record<string, string>;
  openaiCompatibleBaseUrl: string;
  openaiCompatibleModel: string;
  autoContinueAfterPlan: boolean;
}

// The assistant's one settings record; updatedAt is Unix seconds.
export interface AiSettings {
  id: string;
  enabled: boolean;
  defaultProvider: string | null;
  defaultModel: string | null;
  localOnly: boolean;
  previewContext: boolean;
  redactionMode: string;
  config: AiSettingsConfig;
  updatedAt: number;
}

// A settings change: the three switches are required; every other absent or null key leaves the
// stored value, except the default provider and model, which it clears.
export interface AiSettingsUpdate {
  enabled: boolean;
  defaultProvider?: string | null;
  defaultModel?: string | null;
  localOnly: boolean;
  previewContext: boolean;
  redactionMode?: string | null;
  includeHostNotes?: boolean | null;
  contextCharBudget?: number | null;
  modeModels?: Record<string, string> | null;
  openaiCompatibleBaseUrl?: string | null;
  openaiCompatibleModel?: string | null;
}

// A passed provider test: the models the provider listed and the one suggested as default.
export interface ProviderTestResult {
  ok: true;
  models: string[];
  defaultModel: string | null;
}

export type ConversationMode =
  | "ask"
  | "explain"
  | "fix"
  | "analyze"
  | "generate"
  | "compare"
  | "search_docs"
  | "timeline"
  | "incident_report"
  | "memory"
  | "mcp";

// Times are Unix seconds.
export interface StoredConversation {
  id: string;
  title: string;
  mode: ConversationMode;
  hostId: string | null;
  sessionId: string | null;
  createdAt: number;
  updatedAt: number;
  pinned: boolean;
}

export interface StoredMessage {
  id: string;
  role: "user" | "assistant" | "system" | "plan";
  content: string;
  redacted: boolean;
  createdAt: number;
}

export interface ConversationView {
  conversation: StoredConversation;
  messages: StoredMessage[];
}

export type MemoryScope = "host" | "group" | "global";
export type MemorySource = "user" | "ai_proposed" | "imported";

// One infrastructure note; every key is written, an unset value as null. Times are Unix seconds.
export interface MemoryEntry {
  id: string;
  scope: MemoryScope;
  scopeId: string | null;
  title: string | null;
  body: string;
  tags: string[];
  source: MemorySource;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
}

// What create and update read: unset tags store none, an unset source "user"; update ignores the
// source.
export interface MemoryInput {
  scope: MemoryScope;
  scopeId?: string | null;
  title?: string | null;
  body: string;
  tags?: string[] | null;
  source?: MemorySource | null;
}

export function aiStatus(): Promise<AiStatus> {
  return invoke("ai_status", {});
}

export function aiSettingsGet(): Promise<AiSettings> {
  return invoke("ai_settings_get", {});
}

export function aiSettingsUpdate(input: AiSettingsUpdate): Promise<AiSettings> {
  return invoke("ai_settings_update", { input });
}

export function aiProviderSetKey(provider: string, apiKey: string): Promise<unknown> {
  return invoke("ai_provider_set_key", { provider, apiKey });
}

export function aiProviderClearKey(provider: string): Promise<unknown> {
  return invoke("ai_provider_clear_key", { provider });
}

export function aiProviderTest(provider: string): Promise<ProviderTestResult> {
  return invoke("ai_provider_test", { provider });
}

export function aiProviderListModels(provider: string): Promise<string[]> {
  return invoke("ai_provider_list_models", { provider });
}

export function aiContextPreview(request: ChatRequest): Promise<string> {
  return invoke("ai_context_preview", { request });
}

export function aiChatSend(request: ChatRequest): Promise<ChatResponse> {
  return invoke("ai_chat_send", { request });
}

export function aiChatCancel(runId: string): Promise<unknown> {
  return invoke("ai_chat_cancel", { runId });
}

export function aiChatList(): Promise<StoredConversation[]> {
  return invoke("ai_chat_list", {});
}

export function aiChatGet(conversationId: string): Promise<ConversationView> {
  return invoke("ai_chat_get", { conversationId });
}

export function aiChatRename(conversationId: string, title: string): Promise<unknown> {
  return invoke("ai_chat_rename", { conversationId, title });
}

export function aiChatSetPinned(conversationId: string, pinned: boolean): Promise<unknown> {
  return invoke("ai_chat_set_pinned", { conversationId, pinned });
}

export function aiChatDelete(conversationId: string): Promise<unknown> {
  return invoke("ai_chat_delete", { conversationId });
}

// Without a scope every entry is listed; a scope id narrows a host or group scope.
export function aiMemoryList(scope?: string | null, scopeId?: string | null): Promise<MemoryEntry[]> {
  return invoke("ai_memory_list", { scope: scope ?? null, scopeId: scopeId ?? null });
}

export function aiMemoryCreate(input: MemoryInput): Promise<MemoryEntry> {
  return invoke("ai_memory_create", { input });
}

export function aiMemoryUpdate(id: string, input: MemoryInput): Promise<MemoryEntry> {
  return invoke("ai_memory_update", { id, input });
}

export function aiMemoryDelete(id: string): Promise<unknown> {
  return invoke("ai_memory_delete", { id });
}
