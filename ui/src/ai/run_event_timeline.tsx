// The pieces the run views share: a run's status mark and chip, its row, and its event timeline.
import { CircleCheck, CircleX, Clock, OctagonX } from "lucide-react";
import type { ReactNode } from "react";
import type { AiRunEventRecord, AiRunRecord } from "../bridge/ai_history";
import { cn } from "../lib/class_names";
import { clockTime, eventDetail, eventTitle, isoTime, runProviderText, statusLabel, statusMark } from "./history_logic";
import "./history.css";

export function RunStatusMark({ status }: { status: string }) {
  const mark = statusMark(status);
  const props = { size: 13, className: cn("ai-run-mark", `is-${mark}`), "aria-label": statusLabel(status) };
  if (mark === "completed") return <CircleCheck {...props} />;
  if (mark === "failed") return <CircleX {...props} />;
  if (mark === "cancelled") return <OctagonX {...props} />;
  return <Clock {...props} />;
}

// The raw status stays in the class so that every status, known or not, can be told apart.
export function RunStatusChip({ status, text }: { status: string; text?: string }) {
  return <span className={cn("ai-run-status", `ai-run-status-${status}`)}>{text ?? statusLabel(status)}</span>;
}

interface RunRowProps {
  run: AiRunRecord;
  // The run's details are being read: the chip says so.
  loading: boolean;
  expanded: boolean;
  onToggle(): void;
  // The start time, shown in the history view only.
  showStart?: string;
  // Controls beside the row (the strip's stop button).
  actions?: ReactNode;
  // What shows below the row while it is expanded.
  children?: ReactNode;
}

export function RunRow({ run, loading, expanded, onToggle, showStart, actions, children }: RunRowProps) {
  return (
    <li className={cn("ai-run-row", expanded && "is-expanded")} data-run-id={run.id}>
      <div className="ai-run-row-line">
        <button type="button" className="ai-run-row-open" aria-expanded={expanded} onClick={onToggle}>
          <RunStatusMark status={run.status} />
          <span className="ai-run-mode">{statusLabel(run.mode)}</span>
          <span className="ai-run-provider">{runProviderText(run)}</span>
          {showStart !== undefined && <span className="ai-run-start">{showStart}</span>}
          <RunStatusChip status={run.status} text={loading ? "loading" : undefined} />
        </button>
        {actions}
      </div>
      {children}
    </li>
  );
}

export function RunEventTimeline({ events }: { events: readonly AiRunEventRecord[] }) {
  if (events.length === 0) return <p className="ai-muted">No events recorded yet.</p>;
  return (
    <ol className="ai-run-event-list">
      {events.map((event) => {
        const detail = eventDetail(event.payload);
        return (
          <li key={event.id} className="ai-run-event">
            <span className="ai-run-event-title">{eventTitle(event.eventType)}</span>
            {detail !== null && <span className="ai-run-event-detail">{detail}</span>}
            <time className="ai-run-event-time" dateTime={isoTime(event.createdAt)}>
              {clockTime(event.createdAt)}
            </time>
          </li>
        );
      })}
    </ol>
  );
}
