// The assistant's status, settings, provider keys, conversations and infrastructure memory.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type AiStatus = JsonRecord;
export type AiSettings = JsonRecord;
export type AiSettingsUpdate = JsonRecord;
export type ProviderTestResult = JsonRecord;
export type ChatRequest = JsonRecord;
export type ChatResponse = JsonRecord;
export type StoredConversation = JsonRecord;
export type ConversationView = JsonRecord;
export type MemoryEntry = JsonRecord;
export type MemoryInput = JsonRecord;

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
