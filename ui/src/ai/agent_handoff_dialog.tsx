// The secure agent handoff dialog: the redacted preview of what a local coding agent would be
// handed, the local approval, the supervised analysis-only run with its live console, and the
// verified change of a patch that run proposes. The AI panel keeps it mounted, so a run's console
// outlives closing the dialog.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import {
  AI_AGENT_RUN_EVENT,
  type AgentHandoffDecision,
  type AgentHandoffPreview,
  type AgentRunEvent,
  type AgentRuntimeInfo,
  type ChatRequest,
  type Unsubscribe,
  type VerifiedChangePreview,
  type VerifiedChangeResult,
  aiAgentHandoffDecide,
  aiAgentHandoffPreview,
  aiAgentRunStart,
  aiAgentRunStop,
  aiAgentRuntimesList,
  aiVerifiedChangeDecide,
  aiVerifiedChangePrepare,
  subscribe,
} from "../bridge";
import { dialogOpen } from "../bridge/plugins";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import {
  type AgentConsole,
  detectPatch,
  emptyOutputText,
  endsRun,
  initialRunState,
  isLiveStatus,
  newRunId,
  runReducer,
  timeoutLine,
} from "./agent_logic";
import { ConfirmBox } from "./confirm_box";
import { VerifiedChangeOffer, VerifiedChangeReview } from "./verified_change";
import "./agents.css";

const FOLDER_TITLE = "Choose the Git workspace for this verified change";

const refreshRuns = () => void aiPanelStore.getState().refreshRuns();

interface AgentHandoffDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The composer's preview request, built when "Handoff" was clicked.
  request: ChatRequest | null;
}

export function AgentHandoffDialog({ open, onOpenChange, request }: AgentHandoffDialogProps) {
  const [runtimes, setRuntimes] = useState<AgentRuntimeInfo[]>([]);
  const [runtimeId, setRuntimeId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // The handoff step being recorded: a preview, a decision or a start.
  const [pending, setPending] = useState<"preview" | "approved" | "rejected" | "start" | null>(null);
  const [preview, setPreview] = useState<AgentHandoffPreview | null>(null);
  const [decision, setDecision] = useState<AgentHandoffDecision | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [run, dispatch] = useReducer(runReducer, initialRunState);
  const [runLabel, setRunLabel] = useState<string | null>(null);
  const [change, setChange] = useState<VerifiedChangePreview | null>(null);
  const [changeResult, setChangeResult] = useState<VerifiedChangeResult | null>(null);
  const [changeConfirmed, setChangeConfirmed] = useState(false);
  const [changeBusy, setChangeBusy] = useState<"validating" | "approved" | "rejected" | null>(null);

  const runRef = useRef(run);
  runRef.current = run;
  const unsubscribeRef = useRef<Unsubscribe | null>(null);
  const mountedRef = useRef(true);

  const setError = (message: string | null) => dispatch({ type: "error", message });
  const clearChange = () => {
    setChange(null);
    setChangeResult(null);
    setChangeConfirmed(false);
  };
  const dropSubscription = () => {
    unsubscribeRef.current?.();
    unsubscribeRef.current = null;
  };

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      dropSubscription();
    };
  }, []);

  // Each opening starts over, unless the console still follows a live run.
  useEffect(() => {
    if (!open) return;
    const current = runRef.current.console;
    if (current === null || !isLiveStatus(current.status)) {
      dropSubscription();
      setPreview(null);
      setDecision(null);
      setConfirmed(false);
      dispatch({ type: "clear" });
      clearChange();
    }
    let cancelled = false;
    setLoading(true);
    aiAgentRuntimesList()
      .then((listed) => {
        if (cancelled) return;
        const installed = listed.filter((runtime) => runtime.installed);
        setRuntimes(installed);
        setRuntimeId((selected) =>
          installed.some((runtime) => runtime.id === selected) ? selected : (installed[0]?.id ?? null),
        );
      })
      .catch((failure) => {
        if (!cancelled) setError(messageOf(failure) ?? "Could not inspect local agents.");
      })
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [open]);

  const runtime = runtimes.find((candidate) => candidate.id === runtimeId) ?? null;
  const busy = pending !== null || run.busy;
  const patch = useMemo(() => (run.console === null ? null : detectPatch(run.console.output)), [run.console]);

  const chooseRuntime = (id: string) => {
    setRuntimeId(id);
    setPreview(null);
    setDecision(null);
    setConfirmed(false);
    setError(null);
  };

  const prepare = async () => {
    if (request === null || runtime === null) return;
    setPending("preview");
    setError(null);
    try {
      const prepared = await aiAgentHandoffPreview({ runtimeId: runtime.id, request });
      setPreview(prepared);
      setDecision(null);
      setConfirmed(false);
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not prepare the secure handoff preview.");
    } finally {
      setPending(null);
    }
  };

  const decide = async (outcome: "approved" | "rejected") => {
    if (preview === null) return;
    setPending(outcome);
    setError(null);
    try {
      setDecision(await aiAgentHandoffDecide({ handoffId: preview.handoffId, runtimeId: preview.runtime.id, outcome }));
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not record the handoff decision.");
    } finally {
      setPending(null);
    }
  };

  const start = async () => {
    if (decision === null) return;
    const runId = newRunId();
    setPending("start");
    setRunLabel(decision.runtimeLabel);
    clearChange();
    dispatch({ type: "begin", runId });
    // The subscription is in place before the start, so no event of the new run is missed.
    dropSubscription();
    let unsubscribe: Unsubscribe;
    try {
      unsubscribe = await subscribe<AgentRunEvent>(AI_AGENT_RUN_EVENT, (event) => {
        dispatch({ type: "event", event });
        if (endsRun(runId, event)) refreshRuns();
      });
    } catch (failure) {
      setPending(null);
      dispatch({ type: "startFailed", message: messageOf(failure) ?? "Could not start the supervised agent." });
      return;
    }
    if (!mountedRef.current) {
      unsubscribe();
      return;
    }
    unsubscribeRef.current = unsubscribe;
    try {
      const response = await aiAgentRunStart({ handoffId: decision.handoffId, runId });
      dispatch({ type: "startReplied", response });
    } catch (failure) {
      if (unsubscribeRef.current === unsubscribe) dropSubscription();
      dispatch({ type: "startFailed", message: messageOf(failure) ?? "Could not start the supervised agent." });
    } finally {
      setPending(null);
    }
    refreshRuns();
  };

  const stop = async () => {
    const current = run.console;
    if (current === null) return;
    dispatch({ type: "stopRequested" });
    try {
      const active = await aiAgentRunStop(current.runId);
      dispatch({ type: "stopReplied", active });
      if (!active) refreshRuns();
    } catch (failure) {
      dispatch({ type: "stopFailed", message: messageOf(failure) ?? "Could not stop the agent run." });
    }
  };

  const reviewChange = async () => {
    const current = run.console;
    if (current === null || patch === null) return;
    setChangeBusy("validating");
    setError(null);
    try {
      const folder = await dialogOpen({ directory: true, multiple: false, title: FOLDER_TITLE });
      if (folder === null) return;
      const prepared = await aiVerifiedChangePrepare({ runId: current.runId, workspacePath: folder, patch });
      setChange(prepared);
      setChangeResult(null);
      setChangeConfirmed(false);
      refreshRuns();
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not validate the proposed change.");
    } finally {
      setChangeBusy(null);
    }
  };

  const decideChange = async (outcome: "approved" | "rejected") => {
    if (change === null) return;
    setChangeBusy(outcome);
    setError(null);
    try {
      setChangeResult(
        await aiVerifiedChangeDecide({ proposalId: change.proposalId, patchHash: change.patchHash, outcome }),
      );
      refreshRuns();
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not complete the verified change.");
    } finally {
      setChangeBusy(null);
    }
  };

  const runtimeSelectDisabled = loading || busy || decision !== null;
  const offerRun = decision?.outcome === "approved" && decision.launchAvailable && run.console === null;
  const offerChange = run.console?.status === "completed" && patch !== null && change === null;

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Secure agent handoff"
      description="Review exactly what Harbrek would hand to a local agent. Approval is local, expires in 15 minutes, and does not start a process."
      className="ai-agent-handoff-dialog"
    >
      <div className="ai-agent-handoff">
        <p className="ai-agent-note">
          Provider keys, SSH credentials, private keys, and local-agent credentials are never included.
        </p>
        <label className="ai-agent-field">
          <span>Local agent</span>
          <select
            className="app-input"
            value={runtimeId ?? ""}
            disabled={runtimeSelectDisabled}
            onChange={(event) => chooseRuntime(event.target.value)}
          >
            {runtimes.length === 0 && <option value="">No detected agents</option>}
            {runtimes.map((candidate) => (
              <option key={candidate.id} value={candidate.id}>
                {candidate.label}
              </option>
            ))}
          </select>
          {runtime?.executablePath && <code className="ai-agent-path">{runtime.executablePath}</code>}
        </label>

        {preview === null ? (
          <div className="ai-agent-step">
            <p className="ai-agent-hint">
              Harbrek will snapshot the current task, terminal selection or recent output, safe host metadata, and
              enabled memory layers—then redact and budget the result.
            </p>
            <Button
              size="small"
              disabled={request === null || runtime === null || loading || busy}
              onClick={() => void prepare()}
            >
              {pending === "preview" ? "Preparing…" : "Prepare redacted preview"}
            </Button>
          </div>
        ) : (
          <HandoffPreviewView
            preview={preview}
            decision={decision}
            confirmed={confirmed}
            onConfirmedChange={setConfirmed}
            pending={pending}
            onDecide={(outcome) => void decide(outcome)}
          />
        )}

        {offerRun && decision !== null && (
          <section className="ai-agent-run-offer">
            <strong>Analysis-only supervised run</strong>
            <p>
              Empty temporary workspace · secret environment variables removed · five-minute limit · live stop control
            </p>
            <Button size="small" disabled={busy} onClick={() => void start()}>
              {pending === "start" ? "Starting…" : `Start ${decision.runtimeLabel}`}
            </Button>
          </section>
        )}

        {run.console !== null && (
          <RunConsole console={run.console} label={runLabel} stopping={run.stopping} onStop={() => void stop()} />
        )}

        {offerChange && (
          <VerifiedChangeOffer validating={changeBusy === "validating"} onReview={() => void reviewChange()} />
        )}
        {change !== null && (
          <VerifiedChangeReview
            preview={change}
            result={changeResult}
            confirmed={changeConfirmed}
            onConfirmedChange={setChangeConfirmed}
            deciding={changeBusy === "approved" || changeBusy === "rejected" ? changeBusy : null}
            onDecide={(outcome) => void decideChange(outcome)}
          />
        )}

        <FormError message={run.error} className="ai-agent-error" />
      </div>
    </AppDialog>
  );
}

interface HandoffPreviewProps {
  preview: AgentHandoffPreview;
  decision: AgentHandoffDecision | null;
  confirmed: boolean;
  onConfirmedChange: (confirmed: boolean) => void;
  pending: string | null;
  onDecide: (outcome: "approved" | "rejected") => void;
}

function HandoffPreviewView(props: HandoffPreviewProps) {
  const { preview, decision, confirmed, onConfirmedChange, pending, onDecide } = props;
  const busy = pending !== null;
  return (
    <section className="ai-agent-preview" aria-label="Handoff preview">
      <div className="ai-agent-facts">
        <span>{preview.contextCharCount.toLocaleString()} characters</span>
        <span>{preview.redactionCount} secret pattern(s) replaced</span>
        <span>Expires {new Date(preview.expiresAt * 1000).toLocaleTimeString()}</span>
      </div>
      {preview.includedLayers.length > 0 && (
        <ul className="ai-agent-layers">
          {preview.includedLayers.map((layer) => (
            <li key={layer} className="ai-agent-chip">
              {layer}
            </li>
          ))}
        </ul>
      )}
      <details open className="ai-agent-details">
        <summary>Redacted context</summary>
        <pre className="ai-agent-pre">{preview.contextPreview}</pre>
      </details>
      <details className="ai-agent-details">
        <summary>Always excluded</summary>
        <ul className="ai-agent-excluded">
          {preview.excludedData.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </details>
      {decision === null ? (
        <>
          <ConfirmBox className="ai-agent-confirm" checked={confirmed} disabled={busy} onChange={onConfirmedChange}>
            I reviewed this exact redacted context and approve handing it to {preview.runtime.label}.
          </ConfirmBox>
          <div className="ai-agent-actions">
            <Button variant="secondary" size="small" disabled={busy} onClick={() => onDecide("rejected")}>
              Reject
            </Button>
            <Button size="small" disabled={!confirmed || busy} onClick={() => onDecide("approved")}>
              Approve handoff
            </Button>
          </div>
        </>
      ) : (
        <div className={cn("ai-agent-decision", `is-${decision.outcome}`)} role="status">
          <strong>Handoff {decision.outcome} locally</strong>
          <p>{decisionLine(decision)}</p>
        </div>
      )}
    </section>
  );
}

function decisionLine(decision: AgentHandoffDecision): string {
  if (decision.outcome === "rejected") return "No agent was launched and this preview cannot be reused.";
  if (decision.launchAvailable) {
    return "Approval is bound to this preview. Start an isolated analysis-only run when ready.";
  }
  return "No supervised-run adapter is available for this agent yet.";
}

interface RunConsoleProps {
  console: AgentConsole;
  label: string | null;
  stopping: boolean;
  onStop: () => void;
}

function RunConsole({ console, label, stopping, onStop }: RunConsoleProps) {
  return (
    <section className="ai-agent-run-console" aria-label="Agent run">
      <div className="ai-agent-run-header">
        <strong>{label ?? "Local agent"}</strong>
        <span className={cn("ai-agent-status-chip", `is-${console.status}`)}>{console.status}</span>
        {isLiveStatus(console.status) && (
          <Button variant="secondary" size="small" disabled={stopping} onClick={onStop}>
            {stopping ? "Stopping…" : "Stop"}
          </Button>
        )}
      </div>
      <p className="ai-agent-hint">{timeoutLine(console.timeoutSeconds)}</p>
      <pre className="ai-agent-pre ai-agent-run-output" role="log" aria-live="polite">
        {console.output === "" ? emptyOutputText(console.status) : console.output}
      </pre>
    </section>
  );
}
