// The run activity strip above the thread and the run history view.
import { BookOpen, History, RefreshCw, Square, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { type AiRunRecord, type AiRunView, aiRunGet, aiRunsList } from "../bridge/ai_history";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import type { RunbookTarget } from "./history_target";
import {
  LIVE_RUN_REFRESH_MS,
  RUN_HISTORY_LIMIT,
  STRIP_RUN_COUNT,
  emptyHistoryText,
  isTerminalStatus,
  runStartText,
  statusLabel,
} from "./history_logic";
import { IncidentReplayDialog } from "./incident_replay_dialog";
import { RunEventTimeline, RunRow, RunStatusChip } from "./run_event_timeline";
import { RunbookLibraryDialog } from "./runbook_library_dialog";

// The details of one run, read when its row is clicked. Only the newest request counts: a reply
// for a row clicked earlier is dropped.
function useRunDetails(fallback: string) {
  const [view, setView] = useState<AiRunView | null>(null);
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);

  const load = async (runId: string, quiet = false) => {
    const request = ++latest.current;
    setLoadingId(runId);
    if (!quiet) setError(null);
    try {
      const loaded = await aiRunGet(runId);
      if (request === latest.current) setView(loaded);
      return loaded;
    } catch (failure) {
      if (request === latest.current && !quiet) setError(messageOf(failure) ?? fallback);
      return null;
    } finally {
      if (request === latest.current) setLoadingId(null);
    }
  };

  const hide = () => {
    latest.current++;
    setLoadingId(null);
    setView(null);
  };

  return { view, setView, loadingId, error, load, hide };
}

// While the inspected run is in progress its details are read again after each change, until it
// ends. A failed read is tried again on the same schedule; a reply for another run is dropped.
function useLiveRefresh(view: AiRunView | null, setView: (update: (current: AiRunView | null) => AiRunView | null) => void) {
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    if (view === null || isTerminalStatus(view.run.status)) return;
    const runId = view.run.id;
    let live = true;
    const timer = window.setTimeout(() => {
      aiRunGet(runId).then(
        (fresh) => live && fresh.run.id === runId && setView((current) => (current?.run.id === runId ? fresh : current)),
        () => live && setRetry((count) => count + 1),
      );
    }, LIVE_RUN_REFRESH_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [view, retry, setView]);
}

function RunInspector({ view }: { view: AiRunView }) {
  const count = view.events.length;
  const live = !isTerminalStatus(view.run.status);
  return (
    <section className="ai-run-inspector" aria-label="Run details">
      <header className="ai-run-inspector-header">
        <strong>{`${statusLabel(view.run.mode)} timeline`}</strong>
        {live ? (
          <span className="ai-run-live">
            <span className="ai-run-live-dot" aria-hidden="true" />
            {`live · ${count} events`}
          </span>
        ) : (
          <span className="ai-muted">{`${count} events`}</span>
        )}
      </header>
      <RunEventTimeline events={view.events} />
    </section>
  );
}

// The rows show the inspected run's fresher record when they have it.
const shownRun = (run: AiRunRecord, view: AiRunView | null) => (view?.run.id === run.id ? view.run : run);

export function RunActivityStrip() {
  const recentRuns = useStore(aiPanelStore, (state) => state.recentRuns);
  const activeRunId = useStore(aiPanelStore, (state) => state.activeRunId);
  const activeRunStatus = useStore(aiPanelStore, (state) => state.activeRunStatus);
  const details = useRunDetails("Could not load run details.");
  const { view, setView } = details;
  const [stoppingId, setStoppingId] = useState<string | null>(null);
  // The user chose the inspected run: a run that starts meanwhile does not take its place.
  const [chosen, setChosen] = useState(false);
  const autoInspected = useRef<string | null>(null);
  useLiveRefresh(view, setView);

  // A run that starts while the user inspects nothing of their choice is shown at once, once per run
  // (hiding it sticks). Its record may not be written yet when the run starts: the read is tried
  // again until it is, and then the recent runs are read so that the run has its row (and its stop
  // button).
  const inspectedId = view?.run.id ?? null;
  const loading = details.loadingId !== null;
  useEffect(() => {
    if (activeRunId === null || chosen || loading || autoInspected.current === activeRunId) return;
    let live = true;
    let timer = 0;
    const attempt = () => {
      aiRunGet(activeRunId).then(
        (loaded) => {
          if (!live) return;
          autoInspected.current = activeRunId;
          setView(loaded);
          void aiPanelStore.getState().refreshRuns();
        },
        () => {
          if (live) timer = window.setTimeout(attempt, LIVE_RUN_REFRESH_MS);
        },
      );
    };
    attempt();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [activeRunId, chosen, loading, setView]);

  if (activeRunStatus === null && recentRuns.length === 0) return null;

  const toggle = (run: AiRunRecord) => {
    setChosen(inspectedId !== run.id);
    if (inspectedId === run.id) details.hide();
    else void details.load(run.id);
  };

  const stop = async (runId: string) => {
    setStoppingId(runId);
    try {
      await aiPanelStore.getState().cancelRun();
    } finally {
      setStoppingId(null);
    }
  };

  return (
    <details className="ai-run-activity">
      <summary>
        <History size={13} aria-hidden="true" />
        <span className="ai-run-activity-title">Activity</span>
        {activeRunStatus !== null ? (
          <RunStatusChip status={activeRunStatus} />
        ) : (
          <span className="ai-muted">{`${recentRuns.length} recent`}</span>
        )}
      </summary>
      <ul className="ai-run-list">
        {recentRuns.slice(0, STRIP_RUN_COUNT).map((listed) => {
          const run = shownRun(listed, view);
          const stoppable = (run.id === activeRunId && !isTerminalStatus(run.status)) || stoppingId === run.id;
          return (
            <RunRow
              key={run.id}
              run={run}
              loading={details.loadingId === run.id}
              expanded={inspectedId === run.id}
              onToggle={() => toggle(run)}
              actions={
                stoppable && (
                  <Button
                    variant="danger"
                    size="small"
                    className="ai-run-stop"
                    title="Stop this run"
                    disabled={stoppingId === run.id}
                    onClick={() => void stop(run.id)}
                  >
                    <Square size={11} aria-hidden="true" />
                    {stoppingId === run.id ? "Stopping…" : "Stop"}
                  </Button>
                )
              }
            />
          );
        })}
      </ul>
      {details.error !== null && (
        <p className="form-error" role="alert">
          {details.error}
        </p>
      )}
      {view !== null && <RunInspector view={view} />}
    </details>
  );
}

const FILTERS = [
  { id: "all", label: "All" },
  { id: "running", label: "Running" },
  { id: "completed", label: "Completed" },
  { id: "failed", label: "Failed" },
  { id: "cancelled", label: "Cancelled" },
] as const;

type FilterId = (typeof FILTERS)[number]["id"];

export function RunHistoryView({ onClose, target }: { onClose: () => void; target: RunbookTarget }) {
  const [filter, setFilter] = useState<FilterId>("all");
  // The list keeps the filter it was read for: another filter shows none of its runs.
  const [listed, setListed] = useState<{ filter: FilterId; runs: AiRunRecord[] } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const details = useRunDetails("Could not load run details.");
  const [replayRunId, setReplayRunId] = useState<string | null>(null);
  const [libraryOpen, setLibraryOpen] = useState(false);

  // Each filter change and each Refresh reads the list again; a reply for an earlier filter is dropped.
  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    aiRunsList({ limit: RUN_HISTORY_LIMIT, status: filter === "all" ? null : filter })
      .then(
        (runs) => live && setListed({ filter, runs }),
        (failure) => live && setError(messageOf(failure) ?? "Could not load run history."),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [filter, reload]);

  const runs = listed !== null && listed.filter === filter ? listed.runs : null;
  const expandedId = details.view?.run.id ?? null;
  const toggle = (run: AiRunRecord) => {
    if (expandedId === run.id) details.hide();
    else void details.load(run.id);
  };

  return (
    <section className="ai-run-history" aria-label="Run history">
      <header className="ai-run-history-header">
        <strong>Run history</strong>
        <div className="ai-run-history-actions">
          <Button variant="ghost" size="small" onClick={() => setLibraryOpen(true)}>
            <BookOpen size={13} aria-hidden="true" />
            Operational runbooks
          </Button>
          <Button variant="ghost" size="small" disabled={loading} onClick={() => setReload((count) => count + 1)}>
            <RefreshCw size={13} aria-hidden="true" />
            Refresh
          </Button>
          <Button variant="ghost" size="icon" aria-label="Close history" title="Close history" onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </Button>
        </div>
      </header>
      <div className="ai-run-filters" role="tablist" aria-label="Run status">
        {FILTERS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`ai-run-filter-${id}`}
            aria-selected={filter === id}
            className={cn("ai-run-filter", filter === id && "is-active")}
            onClick={() => setFilter(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {error !== null && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {details.error !== null && (
        <p className="form-error" role="alert">
          {details.error}
        </p>
      )}
      {runs !== null && runs.length === 0 && !loading && <p className="ai-muted">{emptyHistoryText(filter)}</p>}
      {runs !== null && runs.length > 0 && (
        <ul className="ai-run-list">
          {runs.map((record) => {
            const run = shownRun(record, details.view);
            const expanded = expandedId === run.id;
            return (
              <RunRow
                key={run.id}
                run={run}
                loading={details.loadingId === run.id}
                expanded={expanded}
                onToggle={() => toggle(run)}
                showStart={runStartText(run.startedAt)}
              >
                {expanded && details.view !== null && (
                  <div className="ai-run-expanded">
                    <div className="ai-run-replay-offer">
                      <span className="ai-muted">Reconstruct this run from durable evidence.</span>
                      <Button variant="secondary" size="small" onClick={() => setReplayRunId(run.id)}>
                        Replay incident
                      </Button>
                    </div>
                    <RunEventTimeline events={details.view.events} />
                  </div>
                )}
              </RunRow>
            );
          })}
        </ul>
      )}
      <IncidentReplayDialog
        runId={replayRunId}
        onOpenChange={(open) => !open && setReplayRunId(null)}
        target={target}
      />
      <RunbookLibraryDialog open={libraryOpen} onOpenChange={setLibraryOpen} target={target} />
    </section>
  );
}
