// The AI panel's store: the panel, its mode and sub-kinds, the thread and its plan cards, the run
// the page follows, the composer and the assistant's settings and status. Other views drive it too:
// the terminal menu seeds a draft, the quick command asks for one command, the settings section
// saves through it.
import { createStore } from "zustand/vanilla";
import {
  type AiErrorPayload,
  type AiRunRecord,
  type AiSettings,
  type AiSettingsUpdate,
  type AiStatus,
  type AiStreamPayload,
  type ChatRequest,
  type Host,
  type MemoryProposal,
  type PlanCard,
  type SnippetProposal,
  aiRunsList,
  aiSettingsGet,
  aiSettingsUpdate,
  aiStatus,
} from "../bridge";
import type { TabRecord } from "../tabs/tab_model";
import { messageOf } from "./settings_store";

// The four modes of the mode picker and the eight workflows of the workflow select.
export type AiMode =
  | "ask"
  | "analyze"
  | "plan"
  | "fix"
  | "explain"
  | "generate"
  | "compare"
  | "search_docs"
  | "timeline"
  | "incident_report"
  | "memory"
  | "mcp";

export type RunStatus = "running" | "completed" | "failed" | "cancelled";

// A plan card as the thread holds it: the backend's card and, once decided, the decision.
export interface ThreadPlan extends PlanCard {
  decision?: "approved" | "edited" | "rejected";
  resolvedCommand?: string;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "system" | "plan";
  content: string;
  plans?: ThreadPlan[];
  memoryProposals?: MemoryProposal[];
  snippetProposal?: SnippetProposal | null;
  // An automatic follow-up after an approved command or tool call.
  planFollowUp?: boolean;
  executedCommand?: string;
  commandOutput?: string;
}

export interface AiPanelFields {
  panelOpen: boolean;
  mode: AiMode;
  generateKind: string;
  analyzeKind: string;
  compareKind: string;
  compareHostBId: string | null;
  compareExpandGroupId: string | null;
  compareExpandTag: string;
  timelineRefreshKey: number;
  conversationId: string | null;
  workspaceConversationIds: string[];
  planFollowUpCount: number;
  messages: ChatMessage[];
  pendingPlans: ThreadPlan[];
  planActionBusyId: string | null;
  pinnedSelection: string | null;
  draft: string;
  busy: boolean;
  error: string | null;
  contextPreview: string | null;
  contextPreviewOpen: boolean;
  settings: AiSettings | null;
  status: AiStatus | null;
  streamingMessageId: string | null;
  activeRunId: string | null;
  activeRunStatus: RunStatus | null;
  activeRunStartedAt: number | null;
  recentRuns: AiRunRecord[];
}

// Where a question or a decision comes from: the active tab, host and session at that moment.
export interface SendContext {
  tab: TabRecord | null;
  host: Host | null;
  sessionId: string | null;
}

export interface SendInput extends SendContext {
  userMessage: string;
  compareHost?: Host | null;
  deployProfileId?: string | null;
  modeOverride?: AiMode;
}

export type PlanOutcome = "approved" | "edited" | "rejected" | "copied";

export interface AiPanelState extends AiPanelFields {
  setPanelOpen(open: boolean): void;
  togglePanel(): void;
  // Sets the mode, the draft and the pinned selection, and opens the panel (the terminal menu).
  openWithDraft(mode: AiMode, draft: string, pinnedSelection: string | null): void;
  setMode(mode: AiMode): void;
  setGenerateKind(kind: string): void;
  setAnalyzeKind(kind: string): void;
  setCompareKind(kind: string): void;
  setCompareHostBId(hostId: string | null): void;
  setCompareExpandGroupId(groupId: string | null): void;
  setCompareExpandTag(tag: string): void;
  setDraft(text: string): void;
  seedFromSelection(draft: string, selection: string): void;
  clearPinnedSelection(): void;
  setStatus(status: AiStatus): void;
  refresh(): Promise<void>;
  refreshRuns(): Promise<void>;
  updateSettings(update: AiSettingsUpdate): Promise<AiSettings>;
  // Asks for the redacted context of the request and opens the preview dialog; a failure shows in
  // the panel's error line.
  previewContext(request: ChatRequest): Promise<void>;
  setContextPreviewOpen(open: boolean): void;
  sendMessage(input: SendInput): Promise<void>;
  appendStreamDelta(payload: AiStreamPayload): void;
  handleRunError(payload: AiErrorPayload): void;
  cancelRun(): Promise<void>;
  clearThread(): void;
  loadConversation(conversationId: string): Promise<void>;
  // One shell command for the description; rejects with an Error whose message is for the user.
  generateQuickCommand(input: SendContext & { userMessage: string }): Promise<string>;
  addPendingPlans(cards: PlanCard[]): void;
  handlePlanDecision(card: ThreadPlan, outcome: PlanOutcome, text: string | undefined, context: SendContext): Promise<void>;
  saveMemoryProposal(proposal: MemoryProposal): Promise<void>;
  dismissMemoryProposal(proposalId: string): void;
  saveSnippetProposal(proposal: SnippetProposal): Promise<void>;
  dismissSnippetProposal(): void;
}

export const AI_PANEL_START: Readonly<AiPanelFields> = Object.freeze({
  panelOpen: false,
  mode: "ask",
  generateKind: "translate",
  analyzeKind: "general",
  compareKind: "servers",
  compareHostBId: null,
  compareExpandGroupId: null,
  compareExpandTag: "",
  timelineRefreshKey: 0,
  conversationId: null,
  workspaceConversationIds: [],
  planFollowUpCount: 0,
  messages: [],
  pendingPlans: [],
  planActionBusyId: null,
  pinnedSelection: null,
  draft: "",
  busy: false,
  error: null,
  contextPreview: null,
  contextPreviewOpen: false,
  settings: null,
  status: null,
  streamingMessageId: null,
  activeRunId: null,
  activeRunStatus: null,
  activeRunStartedAt: null,
  recentRuns: [],
});

export const RECENT_RUNS_LIMIT = 12;

function notBuilt(): never {
  throw new Error("not built yet");
}

export const aiPanelStore = createStore<AiPanelState>()((set, get) => ({
  ...AI_PANEL_START,
  setPanelOpen: (open) => set({ panelOpen: open }),
  togglePanel: () => set({ panelOpen: !get().panelOpen }),
  openWithDraft: (mode, draft, pinnedSelection) => set({ mode, draft, pinnedSelection, panelOpen: true }),
  setStatus: (status) => set({ status }),
  // Still to be built: each of these is filled in with the chat run's page side.
  setMode: notBuilt,
  setGenerateKind: notBuilt,
  setAnalyzeKind: notBuilt,
  setCompareKind: notBuilt,
  setCompareHostBId: notBuilt,
  setCompareExpandGroupId: notBuilt,
  setCompareExpandTag: notBuilt,
  setDraft: (draft) => set({ draft }),
  seedFromSelection: notBuilt,
  clearPinnedSelection: () => set({ pinnedSelection: null }),
  previewContext: notBuilt,
  setContextPreviewOpen: (open) => set({ contextPreviewOpen: open }),
  sendMessage: notBuilt,
  appendStreamDelta: notBuilt,
  handleRunError: notBuilt,
  cancelRun: notBuilt,
  clearThread: notBuilt,
  loadConversation: notBuilt,
  generateQuickCommand: notBuilt,
  addPendingPlans: notBuilt,
  handlePlanDecision: notBuilt,
  saveMemoryProposal: notBuilt,
  dismissMemoryProposal: notBuilt,
  saveSnippetProposal: notBuilt,
  dismissSnippetProposal: notBuilt,

  async refresh() {
    await get().refreshRuns();
    let settings: AiSettings;
    try {
      settings = await aiSettingsGet();
    } catch (error) {
      set({ error: messageOf(error) ?? "Could not load AI settings." });
      return;
    }
    set({ settings });
    try {
      set({ status: await aiStatus() });
    } catch (error) {
      set({ error: messageOf(error) ?? "Could not load AI provider status." });
    }
  },

  async refreshRuns() {
    try {
      set({ recentRuns: await aiRunsList({ limit: RECENT_RUNS_LIMIT }) });
    } catch {
      // The run strip keeps what it showed.
    }
  },

  async updateSettings(update) {
    const settings = await aiSettingsUpdate(update);
    set({ settings });
    const status = await aiStatus();
    set({ status });
    return settings;
  },
}));
