// The AI panel's store: the panel, its mode and sub-kinds, the thread and its plan cards, the run
// the page follows, the composer and the assistant's settings and status. Other views drive it too:
// the terminal menu seeds a draft, the quick command asks for one command, the settings section
// saves through it.
import { createStore } from "zustand/vanilla";
import { buildChatRequest, captureFor, newClientRunId } from "../ai/chat_request";
import { extractCommand } from "../ai/command_extraction";
import { incidentFileStem } from "../ai/history_logic";
import {
  DESTRUCTIVE_COMMAND_ERROR,
  cardEditText,
  decideInMessages,
  followUpText,
  isMcpCard,
  mcpFollowUpText,
  mergeAnswer,
  outputDiff,
  showsOnlyEcho,
} from "../ai/plan_logic";
import {
  type AiErrorPayload,
  type AiRunRecord,
  type AiSettings,
  type AiSettingsUpdate,
  type AiStatus,
  type AiStreamPayload,
  type ChatRequest,
  type ChatResponse,
  type ConversationView,
  type Host,
  type IncidentReport,
  type MemoryProposal,
  type PlanCard,
  type PlanExecution,
  type SnippetProposal,
  aiChatCancel,
  aiChatGet,
  aiChatSend,
  aiContextPreview,
  aiIncidentReportExportPdf,
  aiIncidentReportGenerate,
  aiIncidentReportShare,
  aiMcpPlanExecute,
  aiMemoryCreate,
  aiPlanApprove,
  aiPlanExecute,
  aiRunsList,
  aiSettingsGet,
  aiSettingsUpdate,
  aiStatus,
} from "../bridge";
import { downloadText } from "../lib/download";
import { isDestructive } from "../snippets/snippet_logic";
import type { TabRecord } from "../tabs/tab_model";
import { recentOutput } from "../terminal/capture_registry";
import { noticeStore } from "./notice_store";
import { messageOf } from "./settings_store";
import { snippetStore } from "./snippet_store";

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
  // Switches to the mode (so the next question starts a new stored conversation), then seeds the
  // draft and the pinned selection and opens the panel (the terminal menu, the palette).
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
  // The session's incident report, each time built afresh: downloaded as Markdown, written as a PDF
  // or as Markdown into the app's "incident-reports" folder. Failures show in the error line.
  exportIncidentReport(sessionId: string, title?: string | null): Promise<void>;
  exportIncidentReportPdf(sessionId: string, title?: string | null): Promise<void>;
  shareIncidentReport(sessionId: string, title?: string | null): Promise<void>;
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
const INCIDENT_MARKDOWN_TYPE = "text/markdown;charset=utf-8";

// Automatic follow-ups after one question of the user.
export const FOLLOW_UP_LIMIT = 5;
// The modes that send a command's output back after it ran on a terminal.
const SHELL_FOLLOW_UP_MODES: ReadonlySet<AiMode> = new Set(["ask", "analyze", "fix", "explain"]);

// Waiting for an approved command's output to settle: the first wait, and the longer second one
// when the terminal only showed the command's echo so far.
interface OutputWait {
  pauseMs: number;
  settledMs: number;
}
const FIRST_WAIT: OutputWait = { pauseMs: 300, settledMs: 900 };
const ECHO_WAIT: OutputWait = { pauseMs: 800, settledMs: 1200 };
const OUTPUT_POLL_MS = 120;
const OUTPUT_WAIT_LIMIT_MS = 25000;

let messageCounter = 0;

function nextMessageId(): string {
  messageCounter += 1;
  return `ai-msg-${messageCounter}`;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function trimEnd(text: string | null): string {
  return (text ?? "").replace(/\s+$/, "");
}

// Reads the session's recent output until it has changed from the before snapshot and then stayed
// the same for the settled time, or until the limit passes.
async function waitForOutput(sessionId: string, before: string | null, wait: OutputWait): Promise<void> {
  await sleep(wait.pauseMs);
  const snapshot = trimEnd(before);
  let previous = snapshot;
  let changed = false;
  let quietSince = 0;
  for (let elapsed = 0; elapsed < OUTPUT_WAIT_LIMIT_MS; elapsed += OUTPUT_POLL_MS) {
    const reading = trimEnd(recentOutput(sessionId));
    if (reading !== "" && reading !== snapshot) changed = true;
    if (reading !== previous) {
      previous = reading;
      quietSince = elapsed;
    }
    if (changed && elapsed - quietSince >= wait.settledMs) return;
    await sleep(OUTPUT_POLL_MS);
  }
}

// A run the user stopped, also when the backend says so, counts as cancelled.
function endStatus(message: string | null): RunStatus {
  return message !== null && message.toLowerCase().includes("stopped") ? "cancelled" : "failed";
}

const RUN_ENDED = {
  busy: false,
  streamingMessageId: null,
  activeRunId: null,
  activeRunStartedAt: null,
} satisfies Partial<AiPanelFields>;

function appendPlans(pending: readonly ThreadPlan[], cards: readonly ThreadPlan[]): ThreadPlan[] {
  const known = new Set(pending.map((plan) => plan.id));
  return [...pending, ...cards.filter((card) => !known.has(card.id))];
}

function withoutMemoryProposal(messages: readonly ChatMessage[], proposalId: string): ChatMessage[] {
  return messages.map((message) =>
    message.memoryProposals?.some((proposal) => proposal.id === proposalId)
      ? { ...message, memoryProposals: message.memoryProposals.filter((proposal) => proposal.id !== proposalId) }
      : message,
  );
}

function withoutSnippetProposals(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.map((message) => (message.snippetProposal ? { ...message, snippetProposal: null } : message));
}

function isAiOff(settings: AiSettings | null): boolean {
  return settings !== null && !settings.enabled;
}

// A plan step failed for this reason; shown in the panel's error line.
class PlanRefusal extends Error {}

export const aiPanelStore = createStore<AiPanelState>()((set, get) => {
  // Follows one run: the reserved placeholder takes the answer when the run is still the followed
  // one; a late answer or failure of a stopped or replaced run is dropped.
  async function followRun(request: ChatRequest, replyId: string, firstCardOnly: boolean, fallback: string) {
    const runId = request.clientRunId;
    let answer: ChatResponse;
    try {
      answer = await aiChatSend(request);
    } catch (error) {
      if (get().activeRunId !== runId) return;
      const message = messageOf(error);
      set({ ...RUN_ENDED, activeRunStatus: endStatus(message), error: message ?? fallback });
      void get().refreshRuns();
      return;
    }
    if (get().activeRunId !== runId) return;
    set((state) => {
      const merged = mergeAnswer(state.messages, replyId, answer, firstCardOnly, nextMessageId);
      const ids = state.workspaceConversationIds;
      return {
        ...RUN_ENDED,
        activeRunStatus: "completed",
        timelineRefreshKey: state.timelineRefreshKey + 1,
        workspaceConversationIds: ids.includes(answer.conversationId) ? ids : [...ids, answer.conversationId],
        conversationId: answer.conversationId,
        messages: merged.messages,
        pendingPlans: appendPlans(state.pendingPlans, merged.cards),
      };
    });
    void get().refreshRuns();
  }

  // Builds the session's report (of the conversation on screen) and hands it with its file name stem
  // to the export; a failure of either shows its message, else the fallback.
  async function exportReport(
    sessionId: string,
    title: string | null | undefined,
    fallback: string,
    write: (report: IncidentReport, stem: string) => Promise<void>,
  ) {
    set({ error: null });
    try {
      const report = await aiIncidentReportGenerate(sessionId, title ?? null, get().conversationId);
      await write(report, incidentFileStem(report.title));
    } catch (error) {
      set({ error: messageOf(error) ?? fallback });
    }
  }

  // Appends the messages and an empty placeholder for the answer, and makes the run the followed one.
  function startRun(runId: string, replyId: string, messages: ChatMessage[], fields: Partial<AiPanelFields> = {}) {
    set((state) => ({
      ...fields,
      busy: true,
      error: null,
      streamingMessageId: replyId,
      activeRunId: runId,
      activeRunStatus: "running",
      activeRunStartedAt: Date.now(),
      messages: [...state.messages, ...messages, { id: replyId, role: "assistant", content: "" }],
    }));
  }

  function updateMessage(id: string, change: Partial<ChatMessage>) {
    set((state) => ({ messages: state.messages.map((message) => (message.id === id ? { ...message, ...change } : message)) }));
  }

  function markDecided(cardId: string, decision: NonNullable<ThreadPlan["decision"]>, resolvedCommand: string) {
    set((state) => ({
      messages: decideInMessages(state.messages, cardId, decision, resolvedCommand),
      pendingPlans: state.pendingPlans.filter((plan) => plan.id !== cardId),
    }));
  }

  // Follow-ups are on unless switched off, up to the limit per question of the user.
  function mayFollowUp(): boolean {
    const state = get();
    return state.settings?.config?.autoContinueAfterPlan !== false && state.planFollowUpCount < FOLLOW_UP_LIMIT;
  }

  // After an approved command ran: waits for its output and sends it back as the next question.
  async function shellFollowUp(
    card: ThreadPlan,
    sessionId: string,
    command: string,
    before: string | null,
    context: SendContext,
  ) {
    const noteId = nextMessageId();
    set((state) => ({
      planActionBusyId: null,
      planFollowUpCount: state.planFollowUpCount + 1,
      messages: [
        ...state.messages,
        {
          id: noteId,
          role: "user",
          content: "Waiting for command output to finish…",
          planFollowUp: true,
          executedCommand: command,
        },
      ],
    }));

    await waitForOutput(sessionId, before, FIRST_WAIT);
    let diff = outputDiff(before, recentOutput(sessionId));
    if (showsOnlyEcho(diff, command)) {
      await waitForOutput(sessionId, before, ECHO_WAIT);
      diff = outputDiff(before, recentOutput(sessionId));
    }
    const current = recentOutput(sessionId);
    const sent = diff.trim() || outputDiff(before, current) || current || "";

    const state = get();
    const runId = newClientRunId();
    const replyId = nextMessageId();
    const request = buildChatRequest({
      mode: state.mode,
      userMessage: followUpText(card, command, diff),
      tab: context.tab,
      host: context.host,
      sessionId,
      capture: { selection: { source: "command_output", text: sent }, recentOutput: sent },
      settings: state.settings,
      generateKind: state.generateKind,
      analyzeKind: state.analyzeKind,
      compareKind: state.compareKind,
      conversationId: state.conversationId,
      planFollowUp: true,
      executedCommand: command,
      stream: state.settings?.enabled === true,
      clientRunId: runId,
    });
    updateMessage(noteId, { commandOutput: diff, content: "Command finished — analyzing output…" });
    startRun(runId, replyId, []);
    await followRun(request, replyId, true, "AI follow-up failed.");
  }

  // After an approved tool call: sends its output back in the mcp workflow.
  async function mcpFollowUp(tool: string, output: string, context: SendContext) {
    const state = get();
    const content = mcpFollowUpText(tool, output);
    const runId = newClientRunId();
    const replyId = nextMessageId();
    const request = buildChatRequest({
      mode: "mcp",
      userMessage: content,
      tab: context.tab,
      host: context.host,
      sessionId: context.sessionId,
      capture: captureFor(context.sessionId, null),
      settings: state.settings,
      conversationId: state.conversationId,
      planFollowUp: true,
      executedCommand: tool,
      stream: state.settings?.enabled === true,
      clientRunId: runId,
    });
    const note: ChatMessage = {
      id: nextMessageId(),
      role: "user",
      content,
      planFollowUp: true,
      executedCommand: tool,
      commandOutput: output,
    };
    startRun(runId, replyId, [note], { planFollowUpCount: state.planFollowUpCount + 1 });
    await followRun(request, replyId, false, "MCP follow-up failed.");
  }

  return {
    ...AI_PANEL_START,
    setPanelOpen: (open) => set({ panelOpen: open }),
    togglePanel: () => set({ panelOpen: !get().panelOpen }),
    // The terminal menu: another mode starts a new stored conversation as a mode switch does; the
    // same mode keeps the conversation, so a selection made at the assistant's request continues it.
    openWithDraft: (mode, draft, pinnedSelection) => {
      if (mode !== get().mode) get().setMode(mode);
      get().seedFromSelection(draft, pinnedSelection ?? "");
    },
    setStatus: (status) => set({ status }),
    // A new mode starts a new stored conversation; the thread stays on screen.
    setMode: (mode) => set({ mode, draft: "", error: null, conversationId: null, planFollowUpCount: 0 }),
    setGenerateKind: (generateKind) => set({ generateKind, draft: "", error: null }),
    setAnalyzeKind: (analyzeKind) => set({ analyzeKind, draft: "", error: null }),
    setCompareKind: (compareKind) => set({ compareKind, draft: "", error: null }),
    setCompareHostBId: (compareHostBId) => set({ compareHostBId, error: null }),
    setCompareExpandGroupId: (compareExpandGroupId) =>
      set(
        compareExpandGroupId === null
          ? { compareExpandGroupId, error: null }
          : { compareExpandGroupId, compareHostBId: null, error: null },
      ),
    setCompareExpandTag: (compareExpandTag) => set({ compareExpandTag, error: null }),
    setDraft: (draft) => set({ draft }),
    seedFromSelection: (draft, selection) =>
      set({ panelOpen: true, draft, pinnedSelection: selection.trim() === "" ? null : selection.trim(), error: null }),
    clearPinnedSelection: () => set({ pinnedSelection: null }),
    setContextPreviewOpen: (open) => set({ contextPreviewOpen: open }),

    async previewContext(request) {
      try {
        const preview = await aiContextPreview(request);
        set({ contextPreview: preview, contextPreviewOpen: true });
      } catch (error) {
        set({ error: messageOf(error) ?? "Could not preview context." });
      }
    },

    async sendMessage(input) {
      const text = input.userMessage.trim();
      if (text === "") return;
      const state = get();
      if (isAiOff(state.settings)) {
        set({ error: "Enable Harbrek AI in Settings before sending messages." });
        return;
      }
      const mode = input.modeOverride ?? state.mode;
      const hostB = input.compareHost ?? null;
      if (mode === "compare") {
        if (hostB === null && state.compareExpandGroupId === null && state.compareExpandTag.trim() === "") {
          set({ error: "Select Host B or expand a group/tag for comparison." });
          return;
        }
        if (hostB !== null && input.host !== null && hostB.id === input.host.id) {
          set({ error: "Choose a different host for comparison." });
          return;
        }
      }

      const runId = newClientRunId();
      const replyId = nextMessageId();
      const request = buildChatRequest({
        mode,
        userMessage: text,
        tab: input.tab,
        host: input.host,
        sessionId: input.sessionId,
        capture: captureFor(input.sessionId, state.pinnedSelection),
        settings: state.settings,
        generateKind: state.generateKind,
        analyzeKind: state.analyzeKind,
        compareKind: state.compareKind,
        compareHost: hostB,
        expandGroupId: state.compareExpandGroupId,
        expandTag: state.compareExpandTag,
        conversationId: state.conversationId,
        stream: state.settings?.enabled === true,
        clientRunId: runId,
        deployProfileId: input.deployProfileId ?? null,
      });
      // The preview is only shown, never waited for; a failure changes nothing.
      if (state.settings?.previewContext) {
        aiContextPreview(request).then(
          (preview) => set({ contextPreview: preview }),
          () => {},
        );
      }
      startRun(runId, replyId, [{ id: nextMessageId(), role: "user", content: text }], {
        draft: "",
        pinnedSelection: null,
        planFollowUpCount: 0,
      });
      await followRun(request, replyId, false, "AI request failed.");
    },

    appendStreamDelta(payload) {
      const { streamingMessageId, busy, activeRunId } = get();
      if (streamingMessageId === null || !busy || activeRunId === null || payload.runId !== activeRunId) return;
      set((state) => ({
        messages: state.messages.map((message) =>
          message.id === streamingMessageId ? { ...message, content: message.content + payload.delta } : message,
        ),
      }));
    },

    handleRunError(payload) {
      const { activeRunId } = get();
      if (activeRunId === null || payload.runId !== activeRunId) return;
      set({ ...RUN_ENDED, activeRunStatus: endStatus(payload.message), error: payload.message });
      void get().refreshRuns();
    },

    // The run stops counting at once; its late answer or failure is then dropped.
    async cancelRun() {
      const runId = get().activeRunId;
      if (runId === null) return;
      set({ ...RUN_ENDED, error: null, activeRunStatus: "cancelled" });
      try {
        await aiChatCancel(runId);
      } catch (error) {
        set({ error: messageOf(error) ?? "Could not stop AI run." });
      }
      void get().refreshRuns();
    },

    clearThread: () =>
      set({
        messages: [],
        pendingPlans: [],
        conversationId: null,
        workspaceConversationIds: [],
        planFollowUpCount: 0,
        error: null,
        draft: "",
        pinnedSelection: null,
        activeRunStatus: null,
      }),

    // Stored messages come back as plain text: their cards and proposals are not kept.
    async loadConversation(conversationId) {
      let view: ConversationView;
      try {
        view = await aiChatGet(conversationId);
      } catch (error) {
        set({ error: messageOf(error) ?? "Could not load conversations." });
        return;
      }
      set({
        conversationId: view.conversation.id,
        mode: view.conversation.mode || "ask",
        messages: view.messages.map(({ id, role, content }) => ({ id, role, content })),
        pendingPlans: [],
        planFollowUpCount: 0,
        error: null,
        draft: "",
        panelOpen: true,
      });
    },

    async generateQuickCommand(input) {
      const text = input.userMessage.trim();
      if (text === "") throw new Error("Enter a command description.");
      const { settings } = get();
      if (isAiOff(settings)) throw new Error("Enable Harbrek AI in Settings before using quick command.");
      const request = buildChatRequest({
        mode: "generate",
        userMessage: text,
        tab: input.tab,
        host: input.host,
        sessionId: input.sessionId,
        capture: captureFor(input.sessionId, null),
        settings,
        generateKind: "quick_command",
        stream: false,
      });
      let answer: ChatResponse;
      try {
        answer = await aiChatSend(request);
      } catch (error) {
        throw new Error(messageOf(error) ?? "Could not generate command.");
      }
      const command = extractCommand(answer.assistantText);
      if (command === null) throw new Error("Could not extract a command from the AI response.");
      return command;
    },

    addPendingPlans: (cards) => set((state) => ({ pendingPlans: appendPlans(state.pendingPlans, cards) })),

    async handlePlanDecision(card, outcome, text, context) {
      const decided = text ?? cardEditText(card);
      const decision = {
        planId: card.id,
        outcome,
        command: decided,
        runId: card.runId ?? null,
        conversationId: card.conversationId ?? null,
      };
      if (outcome === "copied") {
        try {
          await aiPlanApprove(decision);
        } catch (error) {
          set({ error: messageOf(error) ?? "Could not record plan copy." });
        }
        return;
      }
      const runs = outcome === "approved" || outcome === "edited";
      const mcp = isMcpCard(card);
      // A destructive command is never typed into a terminal by the page, so it is not recorded as
      // approved either.
      if (runs && !mcp && (card.action.risk === "destructive" || isDestructive(decided))) {
        set({ error: DESTRUCTIVE_COMMAND_ERROR });
        return;
      }

      set({ planActionBusyId: card.id, error: null });
      let followUp: (() => Promise<void>) | null = null;
      try {
        await aiPlanApprove(decision);
        if (outcome === "rejected") {
          markDecided(card.id, "rejected", decided);
          set({ planActionBusyId: null });
          return;
        }
        if (mcp) {
          const serverId = card.mcpServerId;
          const toolName = card.mcpToolName;
          if (!serverId || !toolName) throw new PlanRefusal("Invalid MCP plan metadata.");
          const argumentsJson = decided.trim();
          try {
            JSON.parse(argumentsJson);
          } catch {
            throw new PlanRefusal("MCP arguments must be valid JSON.");
          }
          if (card.action.risk === "destructive") {
            throw new PlanRefusal("Destructive MCP tools cannot be auto-run. Copy and invoke manually if intended.");
          }
          const result = await aiMcpPlanExecute({ planId: card.id, serverId, toolName, argumentsJson });
          markDecided(card.id, outcome, argumentsJson);
          set({ planActionBusyId: null });
          if (get().mode === "mcp" && mayFollowUp()) followUp = () => mcpFollowUp(toolName, result.output, context);
        } else {
          const sessionId = card.target.sessionId;
          if (!sessionId) throw new PlanRefusal("No target session for this plan.");
          const before = recentOutput(sessionId);
          await aiPlanExecute({
            planId: card.id,
            sessionId,
            sessionKind: card.target.kind as PlanExecution["sessionKind"],
            // One line break, so the terminal runs it at once.
            command: `${decided.replace(/[\r\n]+$/, "")}\n`,
            runId: card.runId ?? null,
          });
          markDecided(card.id, outcome, decided);
          set((state) => ({ timelineRefreshKey: state.timelineRefreshKey + 1 }));
          if (card.planKind !== "runbook" && SHELL_FOLLOW_UP_MODES.has(get().mode) && mayFollowUp()) {
            followUp = () => shellFollowUp(card, sessionId, decided, before, context);
          } else {
            set({ planActionBusyId: null });
          }
        }
      } catch (error) {
        set({ planActionBusyId: null, error: messageOf(error) ?? "Plan action failed." });
        return;
      }
      if (followUp !== null) await followUp();
    },

    async saveMemoryProposal(proposal) {
      try {
        await aiMemoryCreate({
          scope: proposal.scope,
          scopeId: proposal.scopeId ?? null,
          title: proposal.title ?? null,
          body: proposal.body,
          source: "ai_proposed",
        });
      } catch (error) {
        set({ error: messageOf(error) ?? "Could not save memory." });
        return;
      }
      set((state) => ({ messages: withoutMemoryProposal(state.messages, proposal.id) }));
    },

    dismissMemoryProposal: (proposalId) =>
      set((state) => ({ messages: withoutMemoryProposal(state.messages, proposalId) })),

    // Saved through the snippet store, so the snippet manager lists it at once.
    async saveSnippetProposal(proposal) {
      try {
        await snippetStore.getState().create({
          name: proposal.name,
          command: proposal.command,
          description: proposal.description ?? null,
          tags: ["ai"],
        });
      } catch (error) {
        set({ error: messageOf(error) ?? "Could not save snippet." });
        return;
      }
      set((state) => ({ messages: withoutSnippetProposals(state.messages) }));
    },

    dismissSnippetProposal: () => set((state) => ({ messages: withoutSnippetProposals(state.messages) })),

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

    async exportIncidentReport(sessionId, title) {
      await exportReport(sessionId, title, "Export failed.", async (report, stem) => {
        downloadText(report.markdown, `${stem}.md`, INCIDENT_MARKDOWN_TYPE);
      });
    },

    async exportIncidentReportPdf(sessionId, title) {
      await exportReport(sessionId, title, "PDF export failed.", async (report, stem) => {
        const path = await aiIncidentReportExportPdf(report.markdown, `${stem}.pdf`);
        noticeStore.getState().push({ title: "PDF saved", description: path, tone: "success" });
      });
    },

    async shareIncidentReport(sessionId, title) {
      await exportReport(sessionId, title, "Share failed.", async (report, stem) => {
        const path = await aiIncidentReportShare(report.markdown, `${stem}.md`);
        noticeStore.getState().push({ title: "Report shared locally", description: path, tone: "success" });
      });
    },

    async updateSettings(update) {
      const settings = await aiSettingsUpdate(update);
      set({ settings });
      const status = await aiStatus();
      set({ status });
      return settings;
    },
  };
});
