// The session timeline of the timeline workflow: what happened in the active session, oldest
// first. It reads again whenever the session changes or the panel bumps its refresh counter (after
// an answer or an approved command).
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { type TimelineEvent, aiTimelineList } from "../bridge/ai_history";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { SESSION_TIMELINE_LIMIT, timelineTime } from "./history_logic";
import "./history.css";

export function SessionTimeline({ sessionId }: { sessionId: string | null }) {
  const refreshKey = useStore(aiPanelStore, (state) => state.timelineRefreshKey);
  // The list keeps its session: a refresh of the same session shows the old list until the new one
  // comes, another session shows none of the previous one's events.
  const [shown, setShown] = useState<{ sessionId: string; events: TimelineEvent[] } | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Only the newest request counts: a reply for an older session or key is dropped.
  useEffect(() => {
    if (sessionId === null) return;
    let live = true;
    setError(null);
    aiTimelineList(sessionId, SESSION_TIMELINE_LIMIT).then(
      (listed) => {
        if (!live) return;
        setShown({ sessionId, events: listed });
      },
      (failure) => {
        if (!live) return;
        setError(messageOf(failure) ?? "Could not load timeline.");
      },
    );
    return () => {
      live = false;
    };
  }, [sessionId, refreshKey]);

  const events = shown !== null && shown.sessionId === sessionId ? shown.events : null;
  let content;
  if (sessionId === null) content = <p className="ai-muted">Connect a session to view its timeline.</p>;
  else if (error !== null)
    content = (
      <p className="form-error" role="alert">
        {error}
      </p>
    );
  else if (events === null)
    content = (
      <p className="ai-muted ai-timeline-loading">
        <Loader2 size={13} className="spin" aria-hidden="true" />
        Loading timeline…
      </p>
    );
  else if (events.length === 0)
    content = (
      <p className="ai-muted">No timeline events yet. Chat, approve plans, or run commands to populate this session.</p>
    );
  else
    content = (
      <ol className="ai-timeline-events">
        {events.map((event) => (
          <li key={event.id} className="ai-timeline-event">
            <div className="ai-timeline-event-head">
              <span className="ai-timeline-time">{timelineTime(event.createdAt)}</span>
              <span className="ai-timeline-type">{event.eventType}</span>
            </div>
            <strong className="ai-timeline-title">{event.title}</strong>
            {event.hostLabel && <span className="ai-timeline-host">{event.hostLabel}</span>}
            {event.command && <code className="ai-timeline-command">{event.command}</code>}
            {event.detail && <span className="ai-timeline-detail">{event.detail}</span>}
          </li>
        ))}
      </ol>
    );

  return (
    <section className="ai-timeline-list" aria-label="Session timeline">
      {content}
    </section>
  );
}
