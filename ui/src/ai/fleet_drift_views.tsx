// What the fleet drift dialog shows of its state: the list of comparison hosts and the report.
import type { FleetDriftKind, FleetDriftReport, FleetHostDrift, Host } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { allMatch, driftedLine, hostSectionOpen, remediationLine, shownValue, targetSelectable, targetState } from "./fleet_drift_logic";

interface TargetListProps {
  // The hosts offered, the reference and those outside the group filter already left out.
  hosts: readonly Host[];
  kind: FleetDriftKind;
  connected: ReadonlySet<string>;
  targets: readonly string[];
  busy: boolean;
  onToggle: (hostId: string, ticked: boolean) => void;
}

export function TargetList({ hosts, kind, connected, targets, busy, onToggle }: TargetListProps) {
  return (
    <ul className="ai-fleet-drift-targets" aria-label="Comparison hosts">
      {hosts.map((host) => {
        const live = connected.has(host.id);
        const state = targetState(kind, live);
        return (
          <li key={host.id}>
            <label className={cn("ai-fleet-drift-target", state === "connect first" && "is-unavailable")}>
              <input
                type="checkbox"
                checked={targets.includes(host.id)}
                disabled={!targetSelectable(kind, live, busy)}
                onChange={(event) => onToggle(host.id, event.target.checked)}
              />
              <span className="ai-fleet-drift-target-label">{host.label}</span>
              <span className="ai-fleet-drift-target-state">{state}</span>
            </label>
          </li>
        );
      })}
    </ul>
  );
}

export function DriftReport({ report, onAddPlans }: { report: FleetDriftReport; onAddPlans: () => void }) {
  return (
    <section className="ai-fleet-drift-report">
      <p className="ai-fleet-drift-summary">{driftedLine(report)}</p>
      <p className="ai-fleet-drift-baseline">{`Reference baseline: ${report.reference.label}`}</p>
      {report.hosts.map((host) => (
        <HostDrift key={host.hostId} host={host} />
      ))}
      {report.remediationPlans.length > 0 && (
        <div className="ai-fleet-drift-remediation">
          <p>
            <strong>{remediationLine(report)}</strong>
          </p>
          <p>Each command still requires its own Plan Card approval.</p>
          <Button size="small" onClick={onAddPlans}>
            Add to Plan Cards
          </Button>
        </div>
      )}
    </section>
  );
}

function HostDrift({ host }: { host: FleetHostDrift }) {
  return (
    <details className={cn("ai-fleet-drift-host", `is-${host.status}`)} open={hostSectionOpen(host)}>
      <summary>
        <span className="ai-fleet-drift-host-label">{host.label}</span>
        <span className="ai-fleet-drift-chip">{host.status}</span>
        <span className="ai-fleet-drift-host-count">{`${host.driftCount} difference(s)`}</span>
      </summary>
      {host.error !== null && <p className="ai-fleet-drift-host-error">{host.error}</p>}
      {host.items.length > 0 && (
        <ul className="ai-fleet-drift-items">
          {host.items.map((item) => (
            <li key={item.key}>
              <code className="ai-fleet-drift-key">{item.key}</code>
              <span className="ai-fleet-drift-class">{item.classification}</span>
              <span>{`baseline: ${shownValue(item.baseline)}`}</span>
              <span>{`actual: ${shownValue(item.actual)}`}</span>
            </li>
          ))}
        </ul>
      )}
      {allMatch(host) && <p className="ai-fleet-drift-match">All collected facts match the reference.</p>}
      {host.omittedCount > 0 && <p className="ai-fleet-drift-omitted">{`${host.omittedCount} additional differences omitted.`}</p>}
    </details>
  );
}
