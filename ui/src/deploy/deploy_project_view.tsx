// The project view of one opened profile: where it copies from and to, the local and live
// revisions, uncommitted changes with the commit box, recent commits, the plan or the live run, and
// the redacted diff.
import { ArrowLeft, LoaderCircle, RefreshCw } from "lucide-react";
import type { KeyboardEvent, ReactNode } from "react";
import type { DeployPlan, DeployProfile, DeployRun, DeployStatus } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import type { StepOutput } from "../stores/deploy_run_store";
import { AskAiBox } from "./ask_ai_box";
import { DeployHistory } from "./deploy_history";
import { DeployLiveRun } from "./deploy_live_run";
import {
  TRUST_LINE_APPROVAL,
  diffSummary,
  driftCard,
  isRunActive,
  localBadge,
  parseCommitLog,
  probeTimeText,
  shortRevision,
  shownChangedFiles,
} from "./deploy_logic";
import { DeployPlanBlock } from "./deploy_plan_block";
import { EnvironmentPill, Pill } from "./deploy_step_parts";
import { RollbackBlock } from "./rollback_block";

export interface ProjectViewProps {
  profile: DeployProfile;
  hostLabel: string;
  status: DeployStatus;
  statusLoading: boolean;
  diff: string;
  message: string;
  committing: boolean;
  plan: DeployPlan | null;
  planBuilding: boolean;
  runStarting: boolean;
  // The run the deploy run store holds, whichever profile it belongs to.
  run: DeployRun | null;
  output: Record<string, StepOutput>;
  onBack(): void;
  onRefresh(): void;
  onEdit(): void;
  onMessageChange(message: string): void;
  onCommit(): void;
  onBuildPlan(): void;
  onApprove(): void;
  onCancelRun(): void;
  onDismissRun(): void;
  // The rollback block's failures go to the panel's error alert.
  onError(message: string | null): void;
  onRollbackStarted(): void;
}

export function DeployProjectView(props: ProjectViewProps) {
  const { profile, hostLabel, status, statusLoading, run } = props;
  const { local } = status;
  const heldRun = run !== null && run.profileId === profile.id ? run : null;
  const runActive = run !== null && isRunActive(run);
  const ownRunActive = heldRun !== null && isRunActive(heldRun);
  return (
    <div className="deploy-status">
      <div className="deploy-project-bar">
        <Button variant="ghost" size="small" onClick={props.onBack}>
          <ArrowLeft size={14} aria-hidden="true" />
          Back to profiles
        </Button>
        <span className="deploy-project-route">
          <code>{profile.localPath}</code> → {hostLabel} · <code>{profile.remotePath}</code>
        </span>
        <div className="deploy-project-bar-end">
          {local.branch !== null && local.branch !== "" && (
            <Pill tone="muted" title="Local branch">
              {local.branch}
            </Pill>
          )}
          {local.dirty ? (
            <Pill tone="warn" title="Uncommitted changes">
              dirty
            </Pill>
          ) : (
            <Pill tone="ok" title="Working tree clean">
              clean
            </Pill>
          )}
          <EnvironmentPill environment={profile.environment} />
          <Button variant="ghost" size="icon" aria-label="Refresh status" title="Refresh" disabled={statusLoading} onClick={props.onRefresh}>
            <RefreshCw className={cn(statusLoading && "spin")} size={14} aria-hidden="true" />
          </Button>
          <Button variant="secondary" size="small" onClick={props.onEdit}>
            Edit
          </Button>
        </div>
      </div>

      <RevisionCards status={status} />

      <div className="deploy-columns">
        <CommitColumn {...props} />
        <div className="deploy-run-column">
          {heldRun !== null ? (
            <DeployLiveRun run={heldRun} output={props.output} onCancel={props.onCancelRun} onDismiss={props.onDismissRun} />
          ) : (
            <DeployPlanBlock
              hostLabel={hostLabel}
              environment={profile.environment}
              plan={props.plan}
              building={props.planBuilding}
              starting={props.runStarting}
              runActive={runActive}
              dirty={local.dirty}
              onBuild={props.onBuildPlan}
              onApprove={props.onApprove}
            />
          )}
          {heldRun === null && <RollbackBlock profile={profile} onError={props.onError} onStarted={props.onRollbackStarted} />}
          <AskAiBox profile={profile} />
          {!ownRunActive && (
            <p className="deploy-trust-line">
              .env excluded · 0 secrets · <EnvironmentPill environment={profile.environment} /> → {TRUST_LINE_APPROVAL}
            </p>
          )}
        </div>
      </div>

      <DiffSection diff={props.diff} loading={statusLoading} />
      <DeployHistory profile={profile} />
    </div>
  );
}

function RevisionCard({ label, value, badge, time, className }: { label: string; value: string; badge: ReactNode; time: string; className?: string }) {
  return (
    <div className={cn("deploy-rev-card", className)}>
      <span className="deploy-rev-label">{label}</span>
      <code className="deploy-rev-value">{value}</code>
      {badge}
      <span className="deploy-muted">{time}</span>
    </div>
  );
}

const LOCAL_BADGE_TONES = { uncommitted: "warn", clean: "ok", "not a repo": "muted" } as const;

function RevisionCards({ status }: { status: DeployStatus }) {
  const { local, remote } = status;
  const badge = localBadge(local);
  const drift = driftCard(status);
  return (
    <div className="deploy-rev-cards">
      <RevisionCard label="local HEAD" value={shortRevision(local.revision)} badge={<Pill tone={LOCAL_BADGE_TONES[badge]}>{badge}</Pill>} time="—" />
      <RevisionCard
        label="live revision"
        value={shortRevision(remote.revision)}
        badge={<Pill tone="ok">clean</Pill>}
        time={probeTimeText(remote.probedAt)}
      />
      <div className={cn("deploy-rev-card", drift.tone === "ok" ? "is-ok" : "is-warn")}>
        <span className="deploy-rev-label">drift</span>
        <strong className="deploy-rev-value">{drift.title}</strong>
        <span className="deploy-muted">{drift.detail}</span>
      </div>
    </div>
  );
}

function CommitColumn({ status, message, committing, onMessageChange, onCommit }: ProjectViewProps) {
  const { local } = status;
  const commits = parseCommitLog(local.log);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    onCommit();
  };
  return (
    <div className="deploy-commit-column">
      {local.repository && local.dirty && (
        <section className="deploy-uncommitted" aria-label="Uncommitted changes">
          <h4>
            Uncommitted changes <span className="deploy-count">{local.changedFiles.length}</span>
          </h4>
          <ul className="deploy-changed-files">
            {shownChangedFiles(local.changedFiles).map((file, index) => (
              <li key={index}>
                <code>{file}</code>
              </li>
            ))}
          </ul>
          <div className="deploy-commit-pane">
            <textarea
              className="app-input deploy-commit-message"
              placeholder="Commit message (e.g. Update homepage copy)"
              rows={2}
              value={message}
              disabled={committing}
              onChange={(event) => onMessageChange(event.target.value)}
              onKeyDown={onKeyDown}
            />
            <Button size="small" disabled={committing || message.trim() === ""} onClick={onCommit}>
              {committing ? "Committing…" : "Commit all changes"}
            </Button>
            <p className="form-hint">Stages every change (git add -A) then commits. ⌘/Ctrl+Enter to commit.</p>
          </div>
        </section>
      )}
      {local.repository && !local.dirty && <p className="deploy-muted">Working tree clean — nothing to commit.</p>}
      <section className="deploy-recent-commits" aria-label="Recent commits">
        <h4>Recent commits</h4>
        {commits.length === 0 ? (
          <p className="deploy-muted">No commits in the working tree yet.</p>
        ) : (
          <ul className="deploy-commit-list">
            {commits.map((commit, index) => (
              <li key={index}>
                <span>{commit.subject}</span>
                <code>{commit.shortHash}</code>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function DiffSection({ diff, loading }: { diff: string; loading: boolean }) {
  const blank = diff.trim() === "";
  return (
    <details className="deploy-diff-pane" open={!blank}>
      <summary>
        Diff (redacted)
        {loading ? (
          <LoaderCircle className="spin" size={13} aria-hidden="true" />
        ) : (
          <span className="deploy-muted">{diffSummary(diff)}</span>
        )}
      </summary>
      <pre className="deploy-diff-text">{blank ? "No diff yet. Working tree matches HEAD or path is not a Git repo." : diff}</pre>
    </details>
  );
}
