// The fleet drift dialog of the compare workflow: explicit hosts compared against one reference, a
// fixed read-only probe reviewed and approved before anything runs, and the report with any
// remediation handed on as plan cards.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import {
  type FleetDriftKind,
  type FleetDriftPreview,
  type FleetDriftReport,
  aiFleetDriftDecide,
  aiFleetDriftPreview,
  sessionsList,
} from "../bridge";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { aiPanelStore } from "../stores/ai_panel_store";
import { hostStore } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { ConfirmBox } from "./confirm_box";
import { FLEET_DRIFT_KINDS, connectedHostIds, initialReference, selectedLine, targetCandidates, toggledTargets, withReference } from "./fleet_drift_logic";
import { DriftReport, TargetList } from "./fleet_drift_views";
import "./fleet_drift.css";

interface FleetDriftDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  activeHostId: string | null;
}

export function FleetDriftDialog({ open, onOpenChange, activeHostId }: FleetDriftDialogProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const groups = useStore(hostStore, (state) => state.groups);
  const [kind, setKind] = useState<FleetDriftKind>("system");
  const [referenceId, setReferenceId] = useState<string | null>(null);
  const [targets, setTargets] = useState<string[]>([]);
  const [groupId, setGroupId] = useState<string | null>(null);
  const [connected, setConnected] = useState<ReadonlySet<string>>(new Set());
  const [preview, setPreview] = useState<FleetDriftPreview | null>(null);
  const [report, setReport] = useState<FleetDriftReport | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [rejected, setRejected] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The call in flight: the preview, or a decision with its outcome.
  const [pending, setPending] = useState<"preview" | "approved" | "rejected" | null>(null);
  const busy = pending !== null;
  // Counts openings: an answer that arrives after the dialog closed or opened again is dropped,
  // since every opening starts over.
  const opening = useRef(0);
  // Read when the dialog opens, not followed while it is open.
  const activeHost = useRef(activeHostId);
  useEffect(() => {
    activeHost.current = activeHostId;
  }, [activeHostId]);

  useEffect(() => {
    const mine = ++opening.current;
    if (!open) return;
    setKind("system");
    setReferenceId(initialReference(hostStore.getState().hosts, activeHost.current));
    setTargets([]);
    setGroupId(null);
    setConnected(new Set());
    setPreview(null);
    setReport(null);
    setConfirmed(false);
    setRejected(false);
    setError(null);
    setPending(null);
    sessionsList().then(
      (sessions) => mine === opening.current && setConnected(connectedHostIds(sessions)),
      () => {},
    );
  }, [open]);

  const clearOutcome = () => {
    setPreview(null);
    setReport(null);
    setConfirmed(false);
    setRejected(false);
    setError(null);
  };

  const review = async () => {
    if (busy || referenceId === null || targets.length === 0) return;
    const mine = opening.current;
    setPending("preview");
    setError(null);
    try {
      const answer = await aiFleetDriftPreview({ kind, referenceHostId: referenceId, targetHostIds: targets });
      if (mine !== opening.current) return;
      setPreview(answer);
      setConfirmed(false);
      setRejected(false);
    } catch (failure) {
      if (mine === opening.current) setError(messageOf(failure) ?? "Could not prepare fleet drift.");
    } finally {
      if (mine === opening.current) setPending(null);
    }
  };

  const decide = async (outcome: "approved" | "rejected") => {
    if (busy || preview === null) return;
    const mine = opening.current;
    setPending(outcome);
    setError(null);
    try {
      const answer = await aiFleetDriftDecide({ driftId: preview.driftId, outcome });
      if (mine !== opening.current) return;
      if (outcome === "rejected") setRejected(true);
      else if (answer !== null) setReport(answer);
    } catch (failure) {
      if (mine === opening.current) setError(messageOf(failure) ?? "Fleet drift collection failed.");
    } finally {
      if (mine === opening.current) setPending(null);
    }
  };

  const addPlans = () => {
    if (report === null) return;
    aiPanelStore.getState().addPendingPlans(report.remediationPlans);
    onOpenChange(false);
  };

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Fleet drift"
      description="Compare explicit hosts against one reference. Remote probes are fixed, read-only, and run only after reviewing this plan."
      className="ai-fleet-drift-dialog"
    >
      <div className="ai-fleet-drift-body">
        {preview === null && (
          <div className="ai-fleet-drift-setup">
            <div className="ai-fleet-drift-fields">
              <label className="ai-fleet-drift-field">
                <span>Drift category</span>
                <select
                  className="filter-select"
                  value={kind}
                  disabled={busy}
                  onChange={(event) => {
                    setKind(event.target.value as FleetDriftKind);
                    clearOutcome();
                  }}
                >
                  {FLEET_DRIFT_KINDS.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="ai-fleet-drift-field">
                <span>Reference host</span>
                <select
                  className="filter-select"
                  value={referenceId ?? ""}
                  disabled={busy}
                  onChange={(event) => {
                    const chosen = event.target.value;
                    setReferenceId(chosen);
                    setTargets((current) => withReference(current, chosen));
                  }}
                >
                  {referenceId === null && <option value="">No saved host</option>}
                  {hosts.map((host) => (
                    <option key={host.id} value={host.id}>
                      {host.label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="ai-fleet-drift-field">
                <span>Filter targets</span>
                <select
                  className="filter-select"
                  value={groupId ?? ""}
                  disabled={busy}
                  onChange={(event) => setGroupId(event.target.value === "" ? null : event.target.value)}
                >
                  <option value="">All groups</option>
                  {groups.map((group) => (
                    <option key={group.id} value={group.id}>
                      {group.name}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <TargetList
              hosts={targetCandidates(hosts, referenceId, groupId)}
              kind={kind}
              connected={connected}
              targets={targets}
              busy={busy}
              onToggle={(hostId, ticked) => setTargets((current) => toggledTargets(current, hostId, ticked))}
            />
            <div className="ai-fleet-drift-actions">
              <span className="ai-fleet-drift-count">{selectedLine(targets.length)}</span>
              <Button size="small" disabled={busy || referenceId === null || targets.length === 0} onClick={() => void review()}>
                {pending === "preview" ? "Preparing…" : "Review drift probe"}
              </Button>
            </div>
          </div>
        )}
        {preview !== null && report === null && (
          <section className="ai-fleet-drift-review" aria-label="Fleet drift approval">
            <h3 className="ai-fleet-drift-heading">Fleet drift approval</h3>
            <p className="ai-fleet-drift-boundary">{preview.dataBoundary}</p>
            <p className="ai-fleet-drift-hosts">
              {`Reference: ${preview.reference.label} · Compare: ${preview.targets.map((target) => target.label).join(", ")}`}
            </p>
            {preview.probeCommand !== null ? (
              <details className="ai-fleet-drift-probe" open>
                <summary>Exact read-only command sent to every host</summary>
                <pre>{preview.probeCommand}</pre>
              </details>
            ) : (
              <p className="ai-fleet-drift-note">No remote command. This uses cached Harbrek Deploy data.</p>
            )}
            {rejected ? (
              <p className="ai-fleet-drift-rejected">Drift collection rejected; no probe ran.</p>
            ) : (
              <>
                <ConfirmBox className="ai-fleet-drift-confirm" checked={confirmed} disabled={busy} onChange={setConfirmed}>
                  <span>I reviewed the exact hosts, data boundary, and read-only probe.</span>
                </ConfirmBox>
                <div className="ai-fleet-drift-actions">
                  <Button variant="secondary" size="small" disabled={busy} onClick={() => void decide("rejected")}>
                    Reject
                  </Button>
                  <Button size="small" disabled={busy || !confirmed} onClick={() => void decide("approved")}>
                    {pending === "approved" ? "Collecting…" : "Approve read-only collection"}
                  </Button>
                </div>
              </>
            )}
          </section>
        )}
        {report !== null && <DriftReport report={report} onAddPlans={addPlans} />}
        <FormError message={error} />
      </div>
    </AppDialog>
  );
}
