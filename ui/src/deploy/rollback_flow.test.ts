// The rollback block's requests against a fake bridge: the preview goes back one deploy, and the
// start sends back the run and the plan the preview used.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeployPlan, DeployRun, DeployRunKind, DeployRunOutcome } from "../bridge";
import { deployRunStore } from "../stores/deploy_run_store";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { previewRollback, startRollback } from "./rollback_flow";

const run = (id: string, kind: DeployRunKind, outcome: DeployRunOutcome): DeployRun => ({
  id,
  profileId: "p1",
  startedAt: 1,
  finishedAt: null,
  outcome,
  localRevisionAtStart: null,
  localDirtyAtStart: false,
  liveRevisionAfter: null,
  planJson: [],
  triggeredBy: "user",
  kind,
  rollbackOfRunId: null,
  releaseId: null,
  steps: [],
});

const plan: DeployPlan = {
  profileId: "p1",
  steps: [{ id: "s1", kind: "sync", target: "local", summary: "Push a1b2c3d", command: "git push", preview: "git push", risk: "destructive" }],
  buildLocal: false,
  hasSync: true,
  hasRemoteExec: false,
  environment: "production",
  rollbackOfRunId: "d1",
  releaseId: null,
};

let fake: FakeBridge;
let history: DeployRun[];
let previewPlan: DeployPlan | null;
const argsOf = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args.args);

beforeEach(() => {
  history = [];
  previewPlan = plan;
  fake = installFakeBridge((command) => {
    if (command === "deploy_run_list") return Promise.resolve(history);
    if (command === "deploy_rollback_preview") return Promise.resolve({ plan: previewPlan, previousLiveRevision: previewPlan && "a1b2c3d4e5f6a7b8" });
    if (command === "deploy_rollback_start") return Promise.resolve(run("r9", "rollback", "pending"));
    return Promise.resolve(null);
  });
  deployRunStore.setState({ run: null, output: {}, historyVersion: 0 });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("previewRollback", () => {
  const cases: { name: string; runs: DeployRun[]; sent: Record<string, unknown> }[] = [
    {
      name: "the newest successful deploy, past a newer rollback and a failed deploy",
      runs: [run("rb", "rollback", "success"), run("d3", "deploy", "failed"), run("d2", "deploy", "success"), run("d1", "deploy", "success")],
      sent: { profileId: "p1", beforeRunId: "d2" },
    },
    {
      name: "no beforeRunId while no deploy succeeded",
      runs: [run("h1", "hook_install", "success"), run("d1", "deploy", "cancelled")],
      sent: { profileId: "p1" },
    },
    { name: "no beforeRunId with an empty history", runs: [], sent: { profileId: "p1" } },
  ];
  for (const { name, runs, sent } of cases) {
    it(name, async () => {
      history = runs;
      await previewRollback("p1");
      expect(argsOf("deploy_run_list")).toEqual([{ profileId: "p1", limit: 25 }]);
      expect(argsOf("deploy_rollback_preview")).toEqual([sent]);
    });
  }

  it("answers no plan when there is nothing to roll back to", async () => {
    previewPlan = null;
    expect(await previewRollback("p1")).toEqual({ plan: null, previousLiveRevision: null, beforeRunId: undefined });
  });
});

describe("startRollback", () => {
  it("sends the previewed run and plan, holds the started run and refreshes the history", async () => {
    history = [run("d2", "deploy", "success"), run("d1", "deploy", "success")];
    const previewed = await previewRollback("p1");
    expect(previewed.plan).not.toBeNull();
    // A deploy that succeeds after the preview does not move the rollback's target.
    history = [run("d3", "deploy", "success"), ...history];
    const started = await startRollback("p1", { ...previewed, plan: previewed.plan as DeployPlan });
    expect(argsOf("deploy_rollback_start")).toEqual([{ profileId: "p1", beforeRunId: "d2", plan }]);
    expect(deployRunStore.getState().run).toEqual(started);
    expect(deployRunStore.getState().historyVersion).toBe(1);
  });

  it("holds nothing when the backend refuses the reviewed plan", async () => {
    const refusal = { code: "CONFLICT", message: "The deploy plan changed after it was reviewed. Review the new plan and start again." };
    fake.bridge.invoke = () => Promise.reject(refusal);
    await expect(startRollback("p1", { plan, previousLiveRevision: null, beforeRunId: "d2" })).rejects.toThrow(refusal.message);
    expect(deployRunStore.getState()).toMatchObject({ run: null, historyVersion: 0 });
  });
});
