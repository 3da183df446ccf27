// The project view's History section: the profile's latest runs, newest first, and the Markdown
// audit export saved into the download folder.
//
// Props: `profile` (the opened profile). The list loads on mount and again whenever the profile or
// the deploy run store's `historyVersion` (the history counter) changes.
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { type DeployProfile, type DeployRun, deployAuditExport, deployRunList } from "../bridge";
import { Button } from "../components/button";
import { deployRunStore } from "../stores/deploy_run_store";
import { messageOf } from "../stores/settings_store";
import { AUDIT_FILE_TYPE, HISTORY_LIMIT, auditFileName, historyOutcomeBadge, historyRevisionText, localDateTime, runKindBadge, stepCountText } from "./deploy_logic";
import "./deploy_assist.css";

export interface DeployHistoryProps {
  profile: DeployProfile;
}

// The download reads the Blob after the click returns; its address is released once it surely has.
const RELEASE_DOWNLOAD_AFTER_MS = 60_000;

function saveToDownloads(text: string, fileName: string): void {
  const address = URL.createObjectURL(new Blob([text], { type: AUDIT_FILE_TYPE }));
  const link = document.createElement("a");
  link.href = address;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(address), RELEASE_DOWNLOAD_AFTER_MS);
}

export function DeployHistory({ profile }: DeployHistoryProps) {
  const exportAudit = async () => {
    try {
      saveToDownloads(await deployAuditExport(profile.id, { limit: HISTORY_LIMIT }), auditFileName(profile.id));
    } catch (error) {
      window.alert(messageOf(error) ?? "Could not export the audit.");
    }
  };

  return (
    <details className="deploy-history-section">
      <summary>History</summary>
      <div className="deploy-card-actions">
        <Button variant="secondary" size="small" onClick={() => void exportAudit()}>
          Export Markdown
        </Button>
      </div>
      <HistoryList key={profile.id} profileId={profile.id} />
    </details>
  );
}

function HistoryList({ profileId }: { profileId: string }) {
  const historyVersion = useStore(deployRunStore, (state) => state.historyVersion);
  const [runs, setRuns] = useState<DeployRun[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    // An answer that comes after the list went, or after a newer reload began, is dropped.
    let current = true;
    setLoading(true);
    deployRunList(profileId, HISTORY_LIMIT)
      .then((list) => {
        if (!current) return;
        setRuns(list);
        setError(null);
      })
      .catch((failure: unknown) => {
        if (current) setError(messageOf(failure) ?? "Could not load the deploy history.");
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [profileId, historyVersion]);

  if (error !== null) return <p className="deploy-history-error">{error}</p>;
  if (runs.length === 0) {
    return <p className="deploy-muted">{loading ? "Loading history…" : "No deploys yet. Approve a plan to create your first run."}</p>;
  }
  return (
    <ul className="deploy-history-list">
      {runs.map((run) => (
        <HistoryRow key={run.id} run={run} />
      ))}
    </ul>
  );
}

function HistoryRow({ run }: { run: DeployRun }) {
  const outcome = historyOutcomeBadge(run.outcome);
  const kind = runKindBadge(run.kind);
  return (
    <li className="deploy-history-row" data-run-id={run.id}>
      <span className="deploy-history-mark">{run.outcome === "success" && <Check size={13} aria-hidden="true" />}</span>
      <span className={outcome.className}>{outcome.label}</span>
      {kind !== null && <span className="badge kind">{kind}</span>}
      <span className="deploy-history-time">{localDateTime(run.startedAt)}</span>
      <code className="deploy-history-live">{historyRevisionText(run)}</code>
      <span className="deploy-history-steps">{stepCountText(run.steps.length)}</span>
    </li>
  );
}
