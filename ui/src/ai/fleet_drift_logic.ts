// The fleet drift dialog's rules: which hosts can be compared, how the choice of targets changes,
// and the report's counting lines.
import type { FleetDriftKind, FleetDriftReport, FleetHostDrift, Host, SessionInfo } from "../bridge";

export const FLEET_DRIFT_KINDS: readonly { id: FleetDriftKind; label: string }[] = [
  { id: "system", label: "System identity" },
  { id: "services", label: "Enabled services" },
  { id: "packages", label: "Package versions" },
  { id: "config", label: "Configuration hashes" },
  { id: "deployment", label: "Harbrek Deploy revisions" },
];

// Comparison hosts per run besides the reference; the backend refuses more.
export const MAX_FLEET_TARGETS = 11;

// The reference an opening starts with: the active host when it is saved, else the first saved host.
export function initialReference(hosts: readonly Host[], activeHostId: string | null): string | null {
  if (activeHostId !== null && hosts.some((host) => host.id === activeHostId)) return activeHostId;
  return hosts[0]?.id ?? null;
}

// The hosts with a connected session.
export function connectedHostIds(sessions: readonly SessionInfo[]): Set<string> {
  return new Set(sessions.filter((session) => session.status === "connected").map((session) => session.hostId));
}

// The hosts the target list offers: those of the group (every host without one), the reference left out.
export function targetCandidates(hosts: readonly Host[], referenceId: string | null, groupId: string | null): Host[] {
  return hosts.filter((host) => host.id !== referenceId && (groupId === null || host.groupId === groupId));
}

// Only the deployment category reads data kept here; the others probe a live session.
export const needsSession = (kind: FleetDriftKind) => kind !== "deployment";

export type TargetState = "connected" | "cached data" | "connect first";

export function targetState(kind: FleetDriftKind, connected: boolean): TargetState {
  if (connected) return "connected";
  return needsSession(kind) ? "connect first" : "cached data";
}

export function targetSelectable(kind: FleetDriftKind, connected: boolean, busy: boolean): boolean {
  return !busy && targetState(kind, connected) !== "connect first";
}

// Ticking appends the host and keeps the first ticked ones up to the limit, so a host ticked past
// it does not stay ticked; unticking removes it.
export function toggledTargets(targets: readonly string[], hostId: string, ticked: boolean): string[] {
  if (!ticked) return targets.filter((id) => id !== hostId);
  if (targets.includes(hostId)) return [...targets];
  return [...targets, hostId].slice(0, MAX_FLEET_TARGETS);
}

// A host chosen as the reference stops being a target.
export function withReference(targets: readonly string[], referenceId: string): string[] {
  return targets.filter((id) => id !== referenceId);
}

export const selectedLine = (count: number) => `${count} comparison host(s) selected`;

export const driftedLine = (report: FleetDriftReport) => `${report.driftedHostCount} of ${report.hosts.length} host(s) drifted`;

// A host's section starts open unless everything matched.
export const hostSectionOpen = (host: FleetHostDrift) => host.status !== "aligned";

export const allMatch = (host: FleetHostDrift) => host.status === "aligned" && host.items.length === 0;

export const shownValue = (value: string | null) => value ?? "—";

export const remediationLine = (report: FleetDriftReport) => `${report.remediationPlans.length} reversible remediation plan(s)`;
