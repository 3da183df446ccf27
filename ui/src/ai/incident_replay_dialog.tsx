// The incident replay of one run: its phases rebuilt from the durable records, and the runbook
// drafted from its commands, which the user may save and then prepare as plan cards.
import { useEffect, useRef, useState } from "react";
import { type IncidentReplay, aiIncidentReplayGenerate } from "../bridge/ai_history";
import { type RunbookEntry, aiRunbookCreate, aiRunbookPrepareExecution } from "../bridge/ai_plans";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { type RunbookTarget, targetComplete } from "./history_target";
import { clockTime, isoTime, statusLabel } from "./history_logic";
import { RunStatusChip } from "./run_event_timeline";

interface IncidentReplayDialogProps {
  // The run to replay; the dialog is open while there is one.
  runId: string | null;
  onOpenChange(open: boolean): void;
  target: RunbookTarget;
}

export function IncidentReplayDialog({ runId, onOpenChange, target }: IncidentReplayDialogProps) {
  const [replay, setReplay] = useState<IncidentReplay | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<RunbookEntry | null>(null);
  const [busy, setBusy] = useState(false);
  // Bumped on every opening and closing: an answer for an earlier opening is dropped.
  const opening = useRef(0);

  useEffect(() => {
    const current = ++opening.current;
    setReplay(null);
    setError(null);
    setSaved(null);
    setBusy(false);
    setLoading(runId !== null);
    if (runId === null) return;
    aiIncidentReplayGenerate(runId).then(
      (built) => {
        if (current !== opening.current) return;
        setReplay(built);
        setLoading(false);
      },
      (failure) => {
        if (current !== opening.current) return;
        setError(messageOf(failure) ?? "Could not build incident replay.");
        setLoading(false);
      },
    );
  }, [runId]);

  // Runs one action of the dialog; its failure shows in the dialog, and a late end after a closing
  // or a new opening changes nothing.
  const act = async (action: () => Promise<void>, fallback: string) => {
    const current = opening.current;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      if (current === opening.current) setError(messageOf(failure) ?? fallback);
    } finally {
      if (current === opening.current) setBusy(false);
    }
  };

  const draft = replay?.runbookDraft ?? null;

  const save = () =>
    act(async () => {
      if (draft === null) return;
      const current = opening.current;
      const entry = await aiRunbookCreate({ title: draft.title, body: draft.body, tags: draft.tags });
      if (current === opening.current) setSaved(entry);
    }, "Could not save runbook.");

  const prepare = () =>
    act(async () => {
      if (saved === null || !targetComplete(target)) return;
      const current = opening.current;
      const prepared = await aiRunbookPrepareExecution({
        runbookId: saved.id,
        sessionId: target.sessionId,
        sessionKind: target.sessionKind,
        targetLabel: target.label,
      });
      if (current !== opening.current) return;
      aiPanelStore.getState().addPendingPlans(prepared.plans);
      onOpenChange(false);
    }, "Could not prepare runbook Plan Cards.");

  return (
    <AppDialog
      open={runId !== null}
      onOpenChange={onOpenChange}
      title="Incident replay"
      description="Deterministic reconstruction from durable run metadata and linked, redacted session evidence. No model is called."
      className="ai-incident-replay-dialog"
      stacked
    >
      <div className="ai-history-dialog-body">
        {loading && <p className="ai-muted">Building evidence replay…</p>}
        {error !== null && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        {replay !== null && (
          <>
            <section className="ai-replay-summary">
              <div className="ai-replay-summary-head">
                <strong>{replay.title}</strong>
                <RunStatusChip status={replay.status} />
              </div>
              <p>{replay.summary}</p>
            </section>
            {replay.gaps.length > 0 && (
              <section className="ai-replay-gaps">
                <strong>Evidence gaps</strong>
                <ul>
                  {replay.gaps.map((gap, index) => (
                    <li key={index}>{gap}</li>
                  ))}
                </ul>
              </section>
            )}
            <section className="ai-replay-phases">
              <div className="ai-replay-phases-head">
                <strong>{`${replay.evidenceCount} evidence point(s)`}</strong>
                <span className="ai-muted">Ordered by recorded time</span>
              </div>
              <ol>
                {replay.phases.map((phase) => (
                  <li key={phase.id} className={`ai-replay-phase is-${phase.severity}`}>
                    <span className="ai-replay-phase-title">{phase.title}</span>
                    {phase.detail && <span className="ai-replay-phase-detail">{phase.detail}</span>}
                    <span className="ai-replay-phase-meta">
                      <time dateTime={isoTime(phase.createdAt)}>{clockTime(phase.createdAt)}</time>
                      {` · ${statusLabel(phase.source)}`}
                    </span>
                  </li>
                ))}
              </ol>
            </section>
            {draft !== null && (
              <section className="ai-replay-draft">
                <strong>{draft.title}</strong>
                <p className="ai-muted">{`${draft.commandCount} safe single-line historical command(s) recovered.`}</p>
                <details>
                  <summary>Review generated runbook draft</summary>
                  <pre className="ai-replay-draft-body">{draft.body}</pre>
                </details>
                {saved === null ? (
                  <Button variant="secondary" size="small" disabled={busy} onClick={() => void save()}>
                    {busy ? "Saving…" : "Save reviewed runbook"}
                  </Button>
                ) : (
                  <p className="ai-replay-saved">{`Saved locally as “${saved.title}”.`}</p>
                )}
                {saved !== null && draft.commandCount > 0 && (
                  <div className="ai-replay-prepare">
                    <strong>{`Prepare on ${target.label ?? "a focused terminal"}`}</strong>
                    <p className="ai-muted">
                      This does not run the runbook. Every step becomes an editable Plan Card with separate approval.
                    </p>
                    <Button size="small" disabled={busy || !targetComplete(target)} onClick={() => void prepare()}>
                      Prepare Plan Cards
                    </Button>
                  </div>
                )}
              </section>
            )}
          </>
        )}
      </div>
    </AppDialog>
  );
}
