// The "Approval audit log" block of the advanced AI settings: the latest recorded approvals and
// the work they allowed, read once when the block is shown.
import { useEffect, useState } from "react";
import { type AuditEntry, aiAuditList } from "../bridge";
import { messageOf } from "../stores/settings_store";
import { AUDIT_LOG_LIMIT, auditActionLabel, auditCommand } from "./audit_log";
import "./agent_runtimes_section.css";

export function AuditLogSection() {
  const [entries, setEntries] = useState<AuditEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    aiAuditList(AUDIT_LOG_LIMIT).then(
      (listed) => alive && setEntries(listed),
      (failure) => alive && setError(messageOf(failure) ?? "Could not load audit log."),
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <section className="ai-audit-log" aria-label="Approval audit log">
      <div className="ai-agent-runtimes-heading">
        <h4 className="settings-section-title">Approval audit log</h4>
        <p className="ai-agent-runtimes-hint">
          Local record of plans, agent handoffs, verified changes, fleet drift, incident replays, and runbook
          preparation. No cloud upload.
        </p>
      </div>
      {error !== null && (
        <p className="ai-agent-runtimes-error" role="alert">
          {error}
        </p>
      )}
      {entries !== null && entries.length === 0 && <p className="ai-agent-runtimes-empty">No approval events yet.</p>}
      {entries !== null && entries.length > 0 && (
        <ul className="ai-audit-list">
          {entries.map((entry) => {
            const command = auditCommand(entry);
            return (
              <li key={entry.id} className="ai-audit-entry">
                <span className="ai-audit-action">{auditActionLabel(entry.action)}</span>
                {entry.targetLabel && <span className="ai-audit-target">{entry.targetLabel}</span>}
                {command !== null && <code className="ai-audit-command">{command}</code>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
