// The AI panel beside the terminal area: header, context badge, thread and composer, or in the
// memory workflow the infrastructure memory. It works with the active tab, host and session.
import { History, MessagesSquare, Square, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { type ChatRequest, type Host, toolkitPromptsList } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { hostStore } from "../stores/host_store";
import { recentOutput, terminalSelection } from "../terminal/capture_registry";
import { useActiveContext } from "./active_context";
import { Composer, ModePicker, type ToolkitPromptChoice } from "./composer";
import { AgentHandoffDialog } from "./agent_handoff_dialog";
import { ContextPreviewDialog } from "./context_preview_dialog";
import { ConversationsView, WorkspaceThreadList } from "./conversations";
import { FleetDriftDialog } from "./fleet_drift_dialog";
import { runbookTarget } from "./history_target";
import { IncidentActions } from "./incident_actions";
import { MemoryView } from "./memory_view";
import { defaultPrompt } from "./modes";
import { contextBadge, providerLine } from "./panel_text";
import { RunActivityStrip, RunHistoryView } from "./run_history";
import { SessionTimeline } from "./session_timeline";
import { Thread } from "./thread";
import "./ai_panel.css";

const DEPLOY_PLAYBOOK_PROMPT =
  "Why did deployment fail? Use terminal errors first, then allow-listed MCP tools (CI, GitHub, Kubernetes/Docker) to build a timeline. " +
  "Summarize: trigger → first failure → blast radius → likely root cause (mark hypotheses). Propose read-only MCP probes first; " +
  "mutating fixes only via ```mcp``` Plan Card or ```bash``` Plan Card.";

function asPromptChoices(entries: readonly Record<string, unknown>[]): ToolkitPromptChoice[] {
  return entries.flatMap(({ toolkitId, promptId, label, text }) =>
    typeof toolkitId === "string" && typeof promptId === "string" && typeof label === "string" && typeof text === "string"
      ? [{ toolkitId, promptId, label, text }]
      : [],
  );
}

// The terminal announces neither a new selection nor new output, so the badge looks again this often.
const BADGE_REFRESH_MS = 1000;

function ContextBadge({ sessionId, host }: { sessionId: string | null; host: Host | null }) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(() => setTick((tick) => tick + 1), BADGE_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, []);
  const mode = useStore(aiPanelStore, (state) => state.mode);
  const pinnedSelection = useStore(aiPanelStore, (state) => state.pinnedSelection);
  const hostBId = useStore(aiPanelStore, (state) => state.compareHostBId);
  const expandGroupId = useStore(aiPanelStore, (state) => state.compareExpandGroupId);
  const expandTag = useStore(aiPanelStore, (state) => state.compareExpandTag);
  const hosts = useStore(hostStore, (state) => state.hosts);
  const groups = useStore(hostStore, (state) => state.groups);
  const badge = contextBadge({
    mode,
    pinnedSelection,
    liveSelection: sessionId === null ? null : terminalSelection(sessionId),
    recentOutput: sessionId === null ? null : recentOutput(sessionId),
    host,
    hostB: hosts.find((entry) => entry.id === hostBId) ?? null,
    expandGroupId,
    groups,
    expandTag,
  });
  return <span className="ai-context-badge">{badge}</span>;
}

export function AiPanel({ width }: { width: number }) {
  const context = useActiveContext();
  const mode = useStore(aiPanelStore, (state) => state.mode);
  const draft = useStore(aiPanelStore, (state) => state.draft);
  const generateKind = useStore(aiPanelStore, (state) => state.generateKind);
  const analyzeKind = useStore(aiPanelStore, (state) => state.analyzeKind);
  const compareKind = useStore(aiPanelStore, (state) => state.compareKind);
  const busy = useStore(aiPanelStore, (state) => state.busy);
  const settings = useStore(aiPanelStore, (state) => state.settings);
  const error = useStore(aiPanelStore, (state) => state.error);
  const pinned = useStore(aiPanelStore, (state) => state.pinnedSelection);
  const threadEmpty = useStore(aiPanelStore, (state) => state.messages.length === 0);
  // The conversations view and the run history view exclude each other.
  const [sideView, setSideView] = useState<"conversations" | "history" | null>(null);
  const [handoffOpen, setHandoffOpen] = useState(false);
  const [handoffRequest, setHandoffRequest] = useState<ChatRequest | null>(null);
  const [fleetOpen, setFleetOpen] = useState(false);
  const toggleView = (view: "conversations" | "history") => setSideView(sideView === view ? null : view);
  const [prompts, setPrompts] = useState<ToolkitPromptChoice[]>([]);
  const store = aiPanelStore.getState();

  // The toolkits' prompts are read each time the panel opens; without an answer there are none.
  useEffect(() => {
    let live = true;
    toolkitPromptsList().then(
      (entries) => live && setPrompts(asPromptChoices(entries)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // An empty composer takes the default prompt of the mode and its sub-kind.
  useEffect(() => {
    if (draft !== "") return;
    const prompt = defaultPrompt(mode, generateKind, analyzeKind, compareKind);
    if (prompt) aiPanelStore.getState().setDraft(prompt);
  }, [draft, mode, generateKind, analyzeKind, compareKind]);

  if (mode === "memory") {
    return (
      <aside className="ai-panel ai-panel-memory" aria-label="Harbrek AI" style={{ width }}>
        <header className="ai-panel-header">
          <div className="ai-panel-heading">
            <span className="ai-panel-label">Harbrek AI</span>
            <h2>Infrastructure Memory</h2>
          </div>
        </header>
        <div className="ai-panel-scroll">
          <MemoryView host={context.host} />
        </div>
        <footer className="ai-memory-footer">
          <ModePicker disabled={busy} />
        </footer>
      </aside>
    );
  }

  return (
    <aside className="ai-panel" aria-label="Harbrek AI" style={{ width }}>
      <header className="ai-panel-header">
        <div className="ai-panel-heading">
          <span className="ai-panel-label">Harbrek AI</span>
          <h2>AI workspace</h2>
          <span className="ai-panel-provider">{providerLine(settings)}</span>
        </div>
        <div className="ai-panel-actions">
          {busy && (
            <Button variant="danger" size="small" title="Stop AI run" onClick={() => void store.cancelRun()}>
              <Square size={12} aria-hidden="true" />
              Stop
            </Button>
          )}
          <Button
            variant="ghost"
            size="small"
            className={cn(sideView === "conversations" && "is-active")}
            aria-pressed={sideView === "conversations"}
            onClick={() => toggleView("conversations")}
          >
            <MessagesSquare size={13} aria-hidden="true" />
            Conversations
          </Button>
          <Button
            variant="ghost"
            size="small"
            className={cn(sideView === "history" && "is-active")}
            aria-pressed={sideView === "history"}
            onClick={() => toggleView("history")}
          >
            <History size={13} aria-hidden="true" />
            Run history
          </Button>
          <Button variant="ghost" size="small" disabled={busy || threadEmpty} onClick={() => store.clearThread()}>
            <Trash2 size={13} aria-hidden="true" />
            Clear conversation
          </Button>
        </div>
      </header>
      <div className="ai-panel-toolbar">
        <ContextBadge sessionId={context.sessionId} host={context.host} />
        {mode === "incident_report" && context.sessionId !== null && <IncidentActions sessionId={context.sessionId} />}
        {mode === "mcp" && (
          <Button variant="ghost" size="small" onClick={() => store.setDraft(DEPLOY_PLAYBOOK_PROMPT)}>
            Deploy failure playbook
          </Button>
        )}
        {pinned !== null && (
          <Button variant="ghost" size="small" onClick={() => store.clearPinnedSelection()}>
            Clear selection
          </Button>
        )}
      </div>
      {settings !== null && !settings.enabled && (
        <p className="ai-disabled-alert" role="alert">
          Harbrek AI is disabled. Enable it in Settings → Harbrek AI.
        </p>
      )}
      {mode === "timeline" && <SessionTimeline sessionId={context.sessionId} />}
      <WorkspaceThreadList />
      {sideView === "conversations" && <ConversationsView onClose={() => setSideView(null)} />}
      {sideView === "history" && <RunHistoryView onClose={() => setSideView(null)} target={runbookTarget(context)} />}
      {sideView === null && <RunActivityStrip />}
      <Thread />
      {error !== null && (
        <p className="form-error ai-panel-error" role="alert">
          {error}
        </p>
      )}
      <Composer
        context={context}
        prompts={prompts}
        onHandoff={(request) => {
          setHandoffRequest(request);
          setHandoffOpen(true);
        }}
        onFleetDrift={() => setFleetOpen(true)}
      />
      <ContextPreviewDialog />
      {/* Kept mounted: a supervised agent run's console outlives closing the dialog. */}
      <AgentHandoffDialog open={handoffOpen} onOpenChange={setHandoffOpen} request={handoffRequest} />
      <FleetDriftDialog open={fleetOpen} onOpenChange={setFleetOpen} activeHostId={context.host?.id ?? null} />
    </aside>
  );
}
