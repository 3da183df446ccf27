// The deploy panel, the view of a Deploy tab: the deploy profiles (of the tab's host, or all), and
// for one opened profile the project view with its plan and live run. The backend plans and runs;
// the panel asks for plans and runs and shows their progress.
import { Plus, RefreshCw } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import {
  type DeployPlan,
  type DeployProfile,
  type DeployStatus,
  deployCommit,
  deployDiff,
  deployPlanBuild,
  deployProfilesDelete,
  deployProfilesList,
  deployRunCancel,
  deployRunStart,
  deployStatus,
} from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { activeDeployProfileStore } from "../stores/active_deploy_profile_store";
import { deployRunStore, subscribeDeployRunEvents } from "../stores/deploy_run_store";
import { hostStore } from "../stores/host_store";
import { messageOf, settingsStore } from "../stores/settings_store";
import type { TabBodyProps } from "../tabs/tab_kinds";
import { ATOMIC_BADGE_TITLE, copyMethodLabel, nginxBadgeTitle } from "./deploy_logic";
import { DeployProjectView } from "./deploy_project_view";
import { EnvironmentPill } from "./deploy_step_parts";
import { DeployWizard } from "./deploy_wizard";
import "./deploy_panel.css";

interface DeployPanelProps {
  // The Deploy tab's host; the panel then lists and links that host's profiles only.
  hostId: string | null;
  className?: string;
}

type View = "profiles" | "status";

interface WizardState {
  open: boolean;
  profile: DeployProfile | null;
}

function errorText(error: unknown): string {
  return messageOf(error) ?? String(error);
}

// A failing diff reads as no diff.
async function loadDiff(profileId: string): Promise<string> {
  try {
    return await deployDiff(profileId, []);
  } catch {
    return "";
  }
}

export function DeployTabBody({ tab }: TabBodyProps) {
  return <DeployPanel className="deploy-tab" hostId={tab.hostId} />;
}

export function DeployPanel({ hostId, className }: DeployPanelProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const deployEnabled = useStore(settingsStore, (state) => state.settings.deployEnabled);
  const run = useStore(deployRunStore, (state) => state.run);
  const output = useStore(deployRunStore, (state) => state.output);
  const [profiles, setProfiles] = useState<DeployProfile[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<View>("profiles");
  const [openId, setOpenId] = useState<string | null>(null);
  const [status, setStatus] = useState<DeployStatus | null>(null);
  const [statusLoading, setStatusLoading] = useState(false);
  const [diff, setDiff] = useState("");
  const [message, setMessage] = useState("");
  const [committing, setCommitting] = useState(false);
  const [wizard, setWizard] = useState<WizardState>({ open: false, profile: null });
  const [plan, setPlan] = useState<DeployPlan | null>(null);
  const [planBuilding, setPlanBuilding] = useState(false);
  const [runStarting, setRunStarting] = useState(false);
  // Answers about a profile no longer open, or arriving after unmount, are dropped.
  const openRef = useRef<string | null>(null);
  const mounted = useRef(true);
  const restored = useRef(false);

  const host = hosts.find((entry) => entry.id === hostId);
  const hostLabel = host?.label ?? hostId ?? "";
  const labelOf = (id: string) => hosts.find((entry) => entry.id === id)?.label ?? id;
  const listed = hostId === null ? profiles : profiles.filter((profile) => profile.hostId === hostId);
  const opened = profiles.find((profile) => profile.id === openId) ?? null;

  const reloadProfiles = async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await deployProfilesList();
      if (!mounted.current) return;
      setProfiles(list);
      setLoaded(true);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setLoading(false);
    }
  };

  const loadStatus = async (profileId: string) => {
    setStatusLoading(true);
    try {
      const [nextStatus, nextDiff] = await Promise.all([deployStatus(profileId), loadDiff(profileId)]);
      if (!mounted.current || openRef.current !== profileId) return;
      setStatus(nextStatus);
      setDiff(nextDiff);
    } catch (failure) {
      if (mounted.current && openRef.current === profileId) setError(errorText(failure));
    } finally {
      if (mounted.current && openRef.current === profileId) setStatusLoading(false);
    }
  };

  const openProfile = (profileId: string) => {
    openRef.current = profileId;
    setOpenId(profileId);
    activeDeployProfileStore.getState().set(profileId);
    setView("status");
    setStatus(null);
    setDiff("");
    setPlan(null);
    void loadStatus(profileId);
  };

  useEffect(() => {
    mounted.current = true;
    const release = subscribeDeployRunEvents();
    void reloadProfiles();
    return () => {
      mounted.current = false;
      release();
    };
  }, []);

  // Once the list is first in: the profile last opened anywhere comes back; a host's tab then makes
  // sure one of that host's profiles is open. Later reloads (a removal, "Refresh") open nothing.
  useEffect(() => {
    if (!loaded) return;
    let current = openRef.current;
    if (!restored.current) {
      restored.current = true;
      const kept = activeDeployProfileStore.getState().profileId;
      if (kept !== null && profiles.some((profile) => profile.id === kept)) {
        openProfile(kept);
        current = kept;
      }
    }
    if (hostId === null) return;
    const open = profiles.find((profile) => profile.id === current);
    if (open !== undefined && open.hostId === hostId) return;
    const first = profiles.find((profile) => profile.hostId === hostId);
    if (first !== undefined) openProfile(first.id);
  }, [loaded, hostId]);

  // A run that leaves the store (a success's timer, a dismissal) takes the plan with it.
  const heldRunId = run?.id ?? null;
  const previousRunId = useRef(heldRunId);
  useEffect(() => {
    if (previousRunId.current !== null && heldRunId === null) setPlan(null);
    previousRunId.current = heldRunId;
  }, [heldRunId]);

  const commit = async () => {
    const profileId = openRef.current;
    const text = message.trim();
    if (profileId === null || text === "") return;
    setCommitting(true);
    setError(null);
    try {
      const next = await deployCommit(profileId, text);
      if (!mounted.current || openRef.current !== profileId) return;
      setStatus(next);
      setMessage("");
      const nextDiff = await loadDiff(profileId);
      if (mounted.current && openRef.current === profileId) setDiff(nextDiff);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setCommitting(false);
    }
  };

  const buildPlan = async () => {
    const profileId = openRef.current;
    if (profileId === null) return;
    setError(null);
    setPlan(null);
    setPlanBuilding(true);
    try {
      const next = await deployPlanBuild(profileId, false);
      if (mounted.current && openRef.current === profileId) setPlan(next);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setPlanBuilding(false);
    }
  };

  // Starts exactly the plan shown; the backend refuses it when the plan it would build now differs.
  const approveAndRun = async () => {
    const profileId = openRef.current;
    if (profileId === null || plan === null) return;
    setRunStarting(true);
    setError(null);
    try {
      const started = await deployRunStart(profileId, plan, "user");
      const store = deployRunStore.getState();
      store.hold(started);
      store.bumpHistory();
      if (mounted.current) setPlan(null);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setRunStarting(false);
    }
  };

  const cancelRun = async () => {
    const held = deployRunStore.getState().run;
    if (held === null) return;
    try {
      await deployRunCancel(held.id);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  };

  const dismissRun = () => {
    deployRunStore.getState().clear();
    setPlan(null);
  };

  const closeProfile = () => {
    openRef.current = null;
    setOpenId(null);
    setView("profiles");
    setStatus(null);
    setDiff("");
    setPlan(null);
  };

  const remove = async (profile: DeployProfile) => {
    if (!window.confirm(`Remove the deploy profile "${profile.name}"? Sync history stays local.`)) return;
    try {
      await deployProfilesDelete(profile.id);
      if (openRef.current === profile.id) {
        closeProfile();
        deployRunStore.getState().clear();
      }
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
      return;
    }
    await reloadProfiles();
  };

  const saved = async (profile: DeployProfile) => {
    setWizard({ open: false, profile: null });
    await reloadProfiles();
    if (mounted.current) openProfile(profile.id);
  };

  const errorAlert = error !== null && (
    <p className="deploy-error" role="alert">
      {error}
    </p>
  );

  return (
    <section className={cn("deploy-panel", className)} aria-label="Deploy">
      {!deployEnabled && (
        <p className="deploy-disabled-banner" role="alert">
          Harbrek Deploy is disabled in Settings → Deploy. SSH and Harbrek AI stay usable.
        </p>
      )}
      {view === "profiles" && (
        <ProfilesView
          hostId={hostId}
          hostLabel={hostLabel}
          hostCount={hosts.length}
          profiles={listed}
          loading={loading}
          error={errorAlert}
          labelOf={labelOf}
          onRefresh={() => void reloadProfiles()}
          onLink={() => setWizard({ open: true, profile: null })}
          onOpen={openProfile}
          onEdit={(profile) => setWizard({ open: true, profile })}
          onRemove={(profile) => void remove(profile)}
        />
      )}
      {view === "status" && (opened === null || status === null) && (
        <>
          {errorAlert}
          <p className="deploy-muted deploy-waiting">Loading profile…</p>
        </>
      )}
      {view === "status" && opened !== null && status !== null && (
        <>
          {errorAlert}
          <DeployProjectView
            profile={opened}
            hostLabel={labelOf(opened.hostId)}
            status={status}
            statusLoading={statusLoading}
            diff={diff}
            message={message}
            committing={committing}
            plan={plan}
            planBuilding={planBuilding}
            runStarting={runStarting}
            run={run}
            output={output}
            onBack={() => setView("profiles")}
            onRefresh={() => void loadStatus(opened.id)}
            onEdit={() => setWizard({ open: true, profile: opened })}
            onMessageChange={setMessage}
            onCommit={() => void commit()}
            onBuildPlan={() => void buildPlan()}
            onApprove={() => void approveAndRun()}
            onCancelRun={() => void cancelRun()}
            onDismissRun={dismissRun}
            onError={setError}
            onRollbackStarted={() => setPlan(null)}
          />
        </>
      )}
      <DeployWizard
        open={wizard.open}
        onOpenChange={(open) => setWizard((current) => ({ open, profile: open ? current.profile : null }))}
        profile={wizard.profile}
        presetHostId={wizard.profile === null ? hostId : null}
        onSaved={(profile) => void saved(profile)}
      />
    </section>
  );
}

interface ProfilesViewProps {
  hostId: string | null;
  hostLabel: string;
  hostCount: number;
  profiles: DeployProfile[];
  loading: boolean;
  error: ReactNode;
  labelOf(hostId: string): string;
  onRefresh(): void;
  onLink(): void;
  onOpen(profileId: string): void;
  onEdit(profile: DeployProfile): void;
  onRemove(profile: DeployProfile): void;
}

function ProfilesView(props: ProfilesViewProps) {
  const { hostId, hostLabel, hostCount, profiles, loading } = props;
  const withHost = hostId !== null;
  return (
    <>
      <header className="deploy-panel-header">
        <div>
          <h2>Deploy</h2>
          <p className="deploy-muted">
            {withHost ? `Projects linked to ${hostLabel}.` : "Copy a local project to a host. Nothing is sent until you approve the plan."}
          </p>
        </div>
        <div className="deploy-card-actions">
          <Button variant="secondary" size="small" onClick={props.onRefresh}>
            <RefreshCw size={13} aria-hidden="true" />
            Refresh
          </Button>
          {withHost ? (
            <Button size="small" onClick={props.onLink}>
              <Plus size={13} aria-hidden="true" />
              Link project to {hostLabel}
            </Button>
          ) : (
            <Button
              size="small"
              disabled={hostCount === 0}
              title={hostCount === 0 ? "Add a host first" : "Link a local folder to a host"}
              onClick={props.onLink}
            >
              <Plus size={13} aria-hidden="true" />
              Link project
            </Button>
          )}
        </div>
      </header>
      {props.error}
      {loading && profiles.length === 0 && <p className="deploy-muted">Loading deploy profiles…</p>}
      {!loading && profiles.length === 0 && (
        <div className="deploy-empty">
          <strong>No projects linked yet</strong>
          <p className="deploy-muted">
            {withHost
              ? `Link a local folder to ${hostLabel} to start deploying.`
              : "Link a local folder to a host, review what changed, then approve the copy."}
          </p>
        </div>
      )}
      {profiles.length > 0 && (
        <ul className="deploy-profile-list">
          {profiles.map((profile) => (
            <ProfileCard key={profile.id} profile={profile} {...props} />
          ))}
        </ul>
      )}
    </>
  );
}

function ProfileCard({ profile, labelOf, onOpen, onEdit, onRemove }: { profile: DeployProfile } & ProfilesViewProps) {
  return (
    <li className="deploy-profile-card">
      <button type="button" className="deploy-profile-open" onClick={() => onOpen(profile.id)}>
        <span className="deploy-profile-name">
          <strong>{profile.name}</strong>
          <EnvironmentPill environment={profile.environment} />
        </span>
        <span className="deploy-profile-route">
          <code>{profile.localPath}</code> → {labelOf(profile.hostId)} <code>{profile.remotePath}</code>
        </span>
        <span className="deploy-profile-method">
          {profile.branch} · {copyMethodLabel(profile.syncStrategy)}
          {profile.releaseStrategy === "atomic" && (
            <span className="badge" title={ATOMIC_BADGE_TITLE}>
              atomic
            </span>
          )}
          {profile.nginxEnabled && (
            <span className="badge" title={nginxBadgeTitle(profile.nginxRoute)}>
              nginx auto
            </span>
          )}
        </span>
      </button>
      <div className="deploy-profile-actions">
        <Button variant="secondary" size="small" onClick={() => onEdit(profile)}>
          Edit
        </Button>
        <Button variant="danger" size="small" onClick={() => onRemove(profile)}>
          Remove
        </Button>
      </div>
    </li>
  );
}
