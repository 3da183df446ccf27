// The question as the page sends it: the terminal context captured for a session, the host and
// session records, and the chat request with every key written.
import type { ActiveSession, AiSettings, ChatRequest, ContextHost, ContextSelection, Host } from "../bridge";
import type { AiMode, AiPanelFields, SendContext } from "../stores/ai_panel_store";
import type { TabRecord } from "../tabs/tab_model";
import { recentOutput, terminalSelection } from "../terminal/capture_registry";
import { defaultPrompt, shownGenerateKind } from "./modes";

export interface Capture {
  selection: ContextSelection | null;
  recentOutput: string | null;
}

export const NO_CAPTURE: Readonly<Capture> = Object.freeze({ selection: null, recentOutput: null });

function nonBlank(text: string | null | undefined): string | null {
  const trimmed = text?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

// The terminal context of a session, by preference: the pinned selection, the terminal's live
// selection (each with the recent output beside it), then the recent output alone as scrollback.
export function captureFor(sessionId: string | null, pinned: string | null): Capture {
  const output = sessionId === null ? null : recentOutput(sessionId);
  const selected = nonBlank(pinned) ?? (sessionId === null ? null : nonBlank(terminalSelection(sessionId)));
  if (selected !== null) return { selection: { source: "selection", text: selected }, recentOutput: output };
  if (output !== null) return { selection: { source: "scrollback", text: output }, recentOutput: output };
  return { ...NO_CAPTURE };
}

export function contextHost(host: Host | null): ContextHost | null {
  if (host === null) return null;
  return {
    hostId: host.id,
    label: host.label,
    address: host.address,
    port: host.port,
    username: host.username,
    tags: host.tags ?? [],
    authMethod: host.authMethod,
  };
}

// The terminal a question comes from: only when both the tab and the session are known.
export function activeSession(tab: TabRecord | null, sessionId: string | null): ActiveSession | null {
  if (tab === null || sessionId === null) return null;
  return { sessionId, kind: tab.kind, title: tab.title };
}

export interface RequestInput {
  mode: AiMode;
  userMessage: string;
  tab: TabRecord | null;
  host: Host | null;
  sessionId: string | null;
  capture: Capture;
  settings: AiSettings | null;
  generateKind?: string;
  analyzeKind?: string;
  compareKind?: string;
  compareHost?: Host | null;
  expandGroupId?: string | null;
  expandTag?: string | null;
  conversationId?: string | null;
  planFollowUp?: boolean;
  executedCommand?: string | null;
  stream?: boolean;
  clientRunId?: string | null;
  deployProfileId?: string | null;
}

// Every key is written (an unset one as null); the sub-kinds, Host B and the expansion go only with
// their own mode. No workspace id is ever sent.
export function buildChatRequest(input: RequestInput): ChatRequest {
  const { mode, settings } = input;
  const compare = mode === "compare";
  const hostB = compare ? contextHost(input.compareHost ?? null) : null;
  return {
    mode,
    userMessage: input.userMessage,
    host: contextHost(input.host),
    session: activeSession(input.tab, input.sessionId),
    selection: input.capture.selection,
    recentOutput: input.capture.recentOutput,
    provider: settings?.defaultProvider ?? null,
    model: settings?.defaultModel ?? null,
    generateKind: mode === "generate" ? (input.generateKind ?? null) : null,
    analyzeKind: mode === "analyze" ? (input.analyzeKind ?? null) : null,
    compareKind: compare ? (input.compareKind ?? null) : null,
    compareTargets: hostB === null ? [] : [hostB],
    expandGroupId: compare ? (input.expandGroupId ?? null) : null,
    expandTag: compare ? nonBlank(input.expandTag) : null,
    conversationId: input.conversationId ?? null,
    planFollowUp: input.planFollowUp ?? null,
    executedCommand: input.executedCommand ?? null,
    includeHostNotes: settings?.config?.includeHostNotes ?? null,
    stream: input.stream ?? false,
    clientRunId: input.clientRunId ?? null,
    deployProfileId: input.deployProfileId ?? null,
  };
}

// What "Preview context" (and the handoff) looks at: the composer's question with the live
// selection or scrollback, without the pinned selection, the conversation, the expansion, the
// follow-up fields, a run id or a deploy profile.
export function previewRequest(state: AiPanelFields, context: SendContext & { compareHost: Host | null }): ChatRequest {
  const draft = state.draft.trim();
  const userMessage =
    draft !== "" ? draft : defaultPrompt(state.mode, state.generateKind, state.analyzeKind, state.compareKind);
  return buildChatRequest({
    mode: state.mode,
    userMessage,
    tab: context.tab,
    host: context.host,
    sessionId: context.sessionId,
    capture: captureFor(context.sessionId, null),
    settings: state.settings,
    generateKind: shownGenerateKind(state.generateKind),
    analyzeKind: state.analyzeKind,
    compareKind: state.compareKind,
    compareHost: context.compareHost,
  });
}

// A random version-4 UUID, or a time-based id where the platform has no UUID source.
export function newClientRunId(): string {
  const source = globalThis.crypto;
  if (typeof source?.randomUUID === "function") return source.randomUUID();
  return `ai-run-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}
