// What the rollback block asks the backend: a preview that goes back one deploy, and a start bound
// to exactly the previewed plan.
import { type DeployPlan, type DeployRun, deployRollbackPreview, deployRollbackStart, deployRunList } from "../bridge";
import { deployRunStore } from "../stores/deploy_run_store";
import { HISTORY_LIMIT, rollbackBeforeRunId } from "./deploy_logic";

export interface RollbackPreviewed {
  // None when no earlier successful deploy exists to go back to.
  plan: DeployPlan | null;
  previousLiveRevision: string | null;
  // The deploy the rollback goes back before, as the preview was asked for it.
  beforeRunId: string | undefined;
}

// Without a run to go back before, the backend would target the live deploy itself and the
// rollback would change nothing; so the newest successful deploy in the history is named.
export async function previewRollback(profileId: string): Promise<RollbackPreviewed> {
  const beforeRunId = rollbackBeforeRunId(await deployRunList(profileId, HISTORY_LIMIT));
  const preview = await deployRollbackPreview(profileId, beforeRunId);
  return { plan: preview.plan, previousLiveRevision: preview.previousLiveRevision, beforeRunId };
}

// Starts the previewed rollback (the backend refuses with CONFLICT when the rollback it would run
// now differs from the plan shown) and holds the run for the live run card.
export async function startRollback(profileId: string, previewed: RollbackPreviewed & { plan: DeployPlan }): Promise<DeployRun> {
  const run = await deployRollbackStart(profileId, previewed.beforeRunId, previewed.plan);
  const runs = deployRunStore.getState();
  runs.hold(run);
  runs.bumpHistory();
  return run;
}
