// The rollback block of a git push profile: previews the rollback that goes back one deploy, shows
// its target revision and steps, and starts exactly the previewed plan.
//
// Props: `profile` (the opened profile; the block renders nothing unless it deploys by git push,
// nor while a run of it is held, so a preview goes once a run starts); `onError(message)` sets the
// panel's error alert and `onError(null)` clears it; `onStarted(run)`, optional, is told of a
// started rollback (the panel drops its deploy plan then). The started run goes into the deploy
// run store.
import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import type { DeployPlan, DeployProfile, DeployRun } from "../bridge";
import { Button } from "../components/button";
import { deployRunStore } from "../stores/deploy_run_store";
import { messageOf } from "../stores/settings_store";
import { NO_ROLLBACK_TARGET_ERROR, isRunActive } from "./deploy_logic";
import { PlanStepRow } from "./deploy_step_parts";
import { type RollbackPreviewed, previewRollback, startRollback } from "./rollback_flow";
import "./deploy_assist.css";

export interface RollbackBlockProps {
  profile: DeployProfile;
  onError(message: string | null): void;
  onStarted?(run: DeployRun): void;
}

export function RollbackBlock(props: RollbackBlockProps) {
  const held = useStore(deployRunStore, (state) => state.run !== null && state.run.profileId === props.profile.id);
  if (props.profile.syncStrategy !== "git_push" || held) return null;
  return <RollbackCard key={props.profile.id} {...props} />;
}

function RollbackCard({ profile, onError, onStarted }: RollbackBlockProps) {
  const runActive = useStore(deployRunStore, (state) => state.run !== null && isRunActive(state.run));
  const [previewed, setPreviewed] = useState<RollbackPreviewed | null>(null);
  const [building, setBuilding] = useState(false);
  const [starting, setStarting] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const plan = previewed?.plan ?? null;

  const preview = async () => {
    onError(null);
    setPreviewed(null);
    setBuilding(true);
    try {
      const answer = await previewRollback(profile.id);
      if (!mounted.current) return;
      setPreviewed(answer);
      if (answer.plan === null) onError(NO_ROLLBACK_TARGET_ERROR);
    } catch (error) {
      if (mounted.current) onError(messageOf(error) ?? "Could not preview the rollback.");
    } finally {
      if (mounted.current) setBuilding(false);
    }
  };

  const approve = async () => {
    if (previewed === null || previewed.plan === null) return;
    setStarting(true);
    onError(null);
    try {
      const run = await startRollback(profile.id, { ...previewed, plan: previewed.plan });
      if (mounted.current) setPreviewed(null);
      onStarted?.(run);
    } catch (error) {
      if (mounted.current) onError(messageOf(error) ?? "Could not start the rollback.");
    } finally {
      if (mounted.current) setStarting(false);
    }
  };

  const target = previewed?.previousLiveRevision ?? null;
  return (
    <section className="deploy-rollback-block" aria-label="Rollback">
      <header className="deploy-card-header">
        <h3>Rollback</h3>
      </header>
      {target !== null && (
        <p className="deploy-rollback-target">
          Target revision: <code>{target.slice(0, 12)}</code>
        </p>
      )}
      <RollbackBody plan={plan} building={building} />
      <div className="deploy-card-actions">
        <Button variant="secondary" size="small" disabled={building || starting || runActive} onClick={() => void preview()}>
          {plan === null ? "Preview" : "Rebuild"}
        </Button>
        {plan !== null && !runActive && (
          <Button size="small" disabled={starting} onClick={() => void approve()}>
            Approve rollback
          </Button>
        )}
      </div>
    </section>
  );
}

function RollbackBody({ plan, building }: { plan: DeployPlan | null; building: boolean }) {
  if (building) {
    return (
      <p className="deploy-muted">
        <LoaderCircle className="spin" size={13} aria-hidden="true" /> Building rollback…
      </p>
    );
  }
  if (plan === null) return <p className="deploy-muted">No previous successful deploy. Build to check.</p>;
  return (
    <ol className="deploy-plan-steps">
      {plan.steps.map((step) => (
        <PlanStepRow key={step.id} step={step} />
      ))}
    </ol>
  );
}
