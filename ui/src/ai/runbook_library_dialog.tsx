// The saved runbooks: read, delete (asked once), or prepare one as plan cards for the focused
// terminal. Preparing runs nothing.
import { useEffect, useRef, useState } from "react";
import { type RunbookEntry, aiRunbookDelete, aiRunbookList, aiRunbookPrepareExecution } from "../bridge/ai_plans";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { type RunbookTarget, targetComplete } from "./history_target";
import { runbookDate } from "./history_logic";

interface RunbookLibraryDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  target: RunbookTarget;
}

export function RunbookLibraryDialog({ open, onOpenChange, target }: RunbookLibraryDialogProps) {
  const [runbooks, setRunbooks] = useState<RunbookEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  // Bumped on every opening and closing: an answer for an earlier opening is dropped.
  const opening = useRef(0);

  useEffect(() => {
    const current = ++opening.current;
    setRunbooks(null);
    setExpandedId(null);
    setPendingDeleteId(null);
    setBusyId(null);
    setError(null);
    if (!open) return;
    aiRunbookList().then(
      (listed) => current === opening.current && setRunbooks(listed),
      (failure) => current === opening.current && setError(messageOf(failure) ?? "Could not load runbooks."),
    );
  }, [open]);

  const act = async (runbook: RunbookEntry, action: (current: number) => Promise<void>, fallback: string) => {
    const current = opening.current;
    setBusyId(runbook.id);
    setError(null);
    try {
      await action(current);
    } catch (failure) {
      if (current === opening.current) setError(messageOf(failure) ?? fallback);
    } finally {
      if (current === opening.current) setBusyId(null);
    }
  };

  const prepare = (runbook: RunbookEntry) =>
    act(
      runbook,
      async (current) => {
        if (!targetComplete(target)) return;
        const prepared = await aiRunbookPrepareExecution({
          runbookId: runbook.id,
          sessionId: target.sessionId,
          sessionKind: target.sessionKind,
          targetLabel: target.label,
        });
        if (current !== opening.current) return;
        aiPanelStore.getState().addPendingPlans(prepared.plans);
        onOpenChange(false);
      },
      "Could not prepare runbook Plan Cards.",
    );

  // The first click only asks; a second click on the same row deletes.
  const remove = (runbook: RunbookEntry) => {
    if (pendingDeleteId !== runbook.id) {
      setPendingDeleteId(runbook.id);
      return;
    }
    setPendingDeleteId(null);
    void act(
      runbook,
      async (current) => {
        await aiRunbookDelete(runbook.id);
        if (current !== opening.current) return;
        setRunbooks((listed) => listed?.filter((entry) => entry.id !== runbook.id) ?? null);
      },
      "Could not delete runbook.",
    );
  };

  const toggle = (runbook: RunbookEntry) => {
    setPendingDeleteId(null);
    setExpandedId(expandedId === runbook.id ? null : runbook.id);
  };

  const ready = targetComplete(target);

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Operational runbooks"
      description="Local runbooks are documentation until you prepare them. Preparation creates one target-bound Plan Card per command; it never executes automatically."
      className="ai-runbook-library-dialog"
      stacked
    >
      <div className="ai-history-dialog-body">
        <p className="ai-runbook-target">
          {`Target: ${target.label ?? "No focused SSH/local terminal"}. Choose the intended terminal before preparing a runbook.`}
        </p>
        {error !== null && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        {runbooks !== null && runbooks.length === 0 && (
          <p className="ai-muted">No saved runbooks yet. Create one from an incident replay.</p>
        )}
        {runbooks !== null && runbooks.length > 0 && (
          <ul className="ai-runbook-list">
            {runbooks.map((runbook) => {
              const expanded = expandedId === runbook.id;
              const busy = busyId === runbook.id;
              return (
                <li key={runbook.id} className={cn("ai-runbook-row", expanded && "is-expanded")}>
                  <button
                    type="button"
                    className="ai-runbook-open"
                    aria-expanded={expanded}
                    onClick={() => toggle(runbook)}
                  >
                    <strong>{runbook.title}</strong>
                    <span className="ai-muted">{runbook.tags.length > 0 ? runbook.tags.join(" · ") : "untagged"}</span>
                    <span className="ai-muted">{runbookDate(runbook.updatedAt)}</span>
                  </button>
                  {expanded && (
                    <div className="ai-runbook-details">
                      <pre className="ai-runbook-body">{runbook.body}</pre>
                      <div className="ai-runbook-actions">
                        <Button size="small" disabled={busy || !ready} onClick={() => void prepare(runbook)}>
                          Prepare Plan Cards
                        </Button>
                        <Button variant="danger" size="small" disabled={busy} onClick={() => remove(runbook)}>
                          {pendingDeleteId === runbook.id ? "Confirm delete" : "Delete"}
                        </Button>
                      </div>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </AppDialog>
  );
}
