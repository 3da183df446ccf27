// The composer: the question's text, the mode picker and workflow select, the sub-kind and compare
// choices, toolkit prompts, "Fleet drift", "Handoff", "Preview context", and the send or stop button.
import { Bot, Eye, Network, Send, Square } from "lucide-react";
import type { KeyboardEvent } from "react";
import { useStore } from "zustand";
import { type ChatRequest, type Host } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { type AiMode, type SendContext, aiPanelStore } from "../stores/ai_panel_store";
import { hostStore } from "../stores/host_store";
import { previewRequest } from "./chat_request";
import {
  ANALYZE_KINDS,
  COMPARE_KINDS,
  GENERATE_KINDS,
  MODES,
  WORKFLOWS,
  composerPlaceholder,
  isWorkflow,
  sendLabel,
  shownGenerateKind,
} from "./modes";

// One prompt an installed toolkit offers.
export interface ToolkitPromptChoice {
  toolkitId: string;
  promptId: string;
  label: string;
  text: string;
}

const promptKey = (prompt: ToolkitPromptChoice) => `${prompt.toolkitId}/${prompt.promptId}`;

export function ModePicker({ disabled }: { disabled: boolean }) {
  const mode = useStore(aiPanelStore, (state) => state.mode);
  return (
    <div className="ai-mode-picker" role="group" aria-label="Harbrek AI mode">
      {MODES.map((entry) => (
        <button
          key={entry.id}
          type="button"
          className={cn("ai-mode-button", mode === entry.id && "is-active")}
          aria-pressed={mode === entry.id}
          title={entry.hint}
          disabled={disabled}
          onClick={() => aiPanelStore.getState().setMode(entry.id)}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
}

interface KindSelectProps {
  label: string;
  kinds: readonly { id: string; label: string }[];
  value: string;
  onChange(kind: string): void;
}

function KindSelect({ label, kinds, value, onChange }: KindSelectProps) {
  return (
    <select className="filter-select ai-composer-select" aria-label={label} value={value} onChange={(event) => onChange(event.target.value)}>
      {kinds.map((kind) => (
        <option key={kind.id} value={kind.id}>
          {kind.label}
        </option>
      ))}
    </select>
  );
}

function CompareChoices({ host, busy }: { host: Host | null; busy: boolean }) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const groups = useStore(hostStore, (state) => state.groups);
  const hostB = useStore(aiPanelStore, (state) => state.compareHostBId);
  const groupId = useStore(aiPanelStore, (state) => state.compareExpandGroupId);
  const tag = useStore(aiPanelStore, (state) => state.compareExpandTag);
  const others = hosts.filter((entry) => entry.id !== host?.id);
  const store = aiPanelStore.getState();
  return (
    <>
      <select
        className="filter-select ai-composer-select"
        aria-label="Host B"
        value={hostB ?? ""}
        disabled={busy || others.length === 0 || groupId !== null}
        onChange={(event) => store.setCompareHostBId(event.target.value === "" ? null : event.target.value)}
      >
        <option value="">Host B…</option>
        {others.map((entry) => (
          <option key={entry.id} value={entry.id}>
            {entry.label}
          </option>
        ))}
      </select>
      <select
        className="filter-select ai-composer-select"
        aria-label="Compare group"
        value={groupId ?? ""}
        disabled={busy}
        onChange={(event) => store.setCompareExpandGroupId(event.target.value === "" ? null : event.target.value)}
      >
        <option value="">Group…</option>
        {groups.map((group) => (
          <option key={group.id} value={group.id}>
            {group.name}
          </option>
        ))}
      </select>
      <input
        className="app-input ai-composer-tag"
        aria-label="Compare tag"
        placeholder="Tag…"
        value={tag}
        disabled={busy}
        onChange={(event) => store.setCompareExpandTag(event.target.value)}
      />
    </>
  );
}

interface ComposerProps {
  context: SendContext;
  prompts: readonly ToolkitPromptChoice[];
  // Open the agent handoff dialog with the preview request, and the fleet drift dialog.
  onHandoff: (request: ChatRequest) => void;
  onFleetDrift: () => void;
}

export function Composer({ context, prompts, onHandoff, onFleetDrift }: ComposerProps) {
  const mode = useStore(aiPanelStore, (state) => state.mode);
  const draft = useStore(aiPanelStore, (state) => state.draft);
  const busy = useStore(aiPanelStore, (state) => state.busy);
  const aiOff = useStore(aiPanelStore, (state) => state.settings !== null && !state.settings.enabled);
  const generateKind = useStore(aiPanelStore, (state) => state.generateKind);
  const analyzeKind = useStore(aiPanelStore, (state) => state.analyzeKind);
  const compareKind = useStore(aiPanelStore, (state) => state.compareKind);
  const hosts = useStore(hostStore, (state) => state.hosts);
  const store = aiPanelStore.getState();

  const compareHost = (hostBId: string | null) => (mode === "compare" ? (hosts.find((entry) => entry.id === hostBId) ?? null) : null);

  const send = () => {
    const state = aiPanelStore.getState();
    if (state.busy || state.draft.trim() === "") return;
    void state.sendMessage({ userMessage: state.draft, ...context, compareHost: compareHost(state.compareHostBId) });
  };

  const requestNow = () => {
    const state = aiPanelStore.getState();
    return previewRequest(state, { ...context, compareHost: compareHost(state.compareHostBId) });
  };
  const preview = () => void aiPanelStore.getState().previewContext(requestNow());

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };

  return (
    <div className="ai-composer">
      <textarea
        className="text-input ai-composer-input"
        aria-label="Message Harbrek AI"
        rows={3}
        placeholder={composerPlaceholder(mode, busy)}
        value={draft}
        disabled={busy || aiOff}
        onChange={(event) => store.setDraft(event.target.value)}
        onKeyDown={onKey}
      />
      <div className="ai-composer-footer">
        <div className="ai-composer-choices">
          <ModePicker disabled={busy} />
          <select
            className="filter-select ai-composer-select"
            aria-label="AI workflow"
            value={isWorkflow(mode) ? mode : ""}
            disabled={busy}
            onChange={(event) => {
              if (event.target.value !== "") store.setMode(event.target.value as AiMode);
            }}
          >
            <option value="">Workflows…</option>
            {WORKFLOWS.map((workflow) => (
              <option key={workflow.id} value={workflow.id}>
                {workflow.label}
              </option>
            ))}
          </select>
          {mode === "generate" && (
            <KindSelect label="Generator type" kinds={GENERATE_KINDS} value={shownGenerateKind(generateKind)} onChange={store.setGenerateKind} />
          )}
          {mode === "analyze" && <KindSelect label="Analyzer type" kinds={ANALYZE_KINDS} value={analyzeKind} onChange={store.setAnalyzeKind} />}
          {mode === "compare" && <KindSelect label="Compare type" kinds={COMPARE_KINDS} value={compareKind} onChange={store.setCompareKind} />}
          {prompts.length > 0 && (
            <select
              className="filter-select ai-composer-select"
              aria-label="Toolkit prompt"
              value=""
              onChange={(event) => {
                const chosen = prompts.find((prompt) => promptKey(prompt) === event.target.value);
                if (chosen !== undefined) store.setDraft(chosen.text);
              }}
            >
              <option value="">Toolkit prompt…</option>
              {prompts.map((prompt) => (
                <option key={promptKey(prompt)} value={promptKey(prompt)}>
                  {prompt.label}
                </option>
              ))}
            </select>
          )}
          {mode === "compare" && <CompareChoices host={context.host} busy={busy} />}
        </div>
        <div className="ai-composer-actions">
          {mode === "compare" && (
            <Button variant="ghost" size="small" disabled={busy || hosts.length < 2} onClick={onFleetDrift}>
              <Network size={13} aria-hidden="true" />
              Fleet drift
            </Button>
          )}
          <Button variant="ghost" size="small" disabled={busy} onClick={() => onHandoff(requestNow())}>
            <Bot size={13} aria-hidden="true" />
            Handoff
          </Button>
          <Button variant="ghost" size="small" disabled={busy} onClick={preview}>
            <Eye size={13} aria-hidden="true" />
            Preview context
          </Button>
          {busy ? (
            <Button variant="danger" size="small" onClick={() => void store.cancelRun()}>
              <Square size={12} aria-hidden="true" />
              Stop
            </Button>
          ) : (
            <Button size="small" disabled={draft.trim() === ""} onClick={send}>
              <Send size={13} aria-hidden="true" />
              {sendLabel(mode)}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
