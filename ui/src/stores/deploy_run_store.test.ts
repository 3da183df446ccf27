// The deploy run store fed through the shell's run events: matching by run id, the output cap, a
// final record replacing streamed output, the history counter and the success timer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeployRun, DeployStepRecord } from "../bridge";
import { deployRun, stepRecord } from "../test/deploy_fixtures";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { deployRunStore, subscribeDeployRunEvents } from "./deploy_run_store";

const UPDATE = "deploy:run:update";
const OUTPUT = "deploy:run:output";

function step(id: string, fields: Partial<DeployStepRecord> = {}): DeployStepRecord {
  return stepRecord({ id, summary: id, command: "make", ...fields });
}

function heldRun(id = "r1"): DeployRun {
  return deployRun({ id, steps: [step("build"), step("restart")] });
}

let fake: FakeBridge;
let release: () => void;

// Lets the listeners' registration, which is asynchronous, finish.
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  fake = installFakeBridge();
  deployRunStore.getState().clear();
  deployRunStore.getState().hold(heldRun());
  release = subscribeDeployRunEvents();
  await settle();
});

afterEach(() => {
  release();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const output = (stepId: string) => deployRunStore.getState().output[stepId];

describe("run events", () => {
  it("appends output batches of the held run and keeps the last 262,144 characters per stream", () => {
    const head = "h".repeat(100_000);
    const tail = "t".repeat(200_000);
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: head });
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: tail });
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stderr", text: "warn" });
    fake.emit(OUTPUT, { runId: "other", stepId: "build", stream: "stdout", text: "not ours" });
    const kept = output("build")!;
    expect(kept.stdout).toHaveLength(262_144);
    expect(kept.stdout).toBe(head.slice(-62_144) + tail);
    expect(kept.stderr).toBe("warn");
    // One batch larger than the cap on its own.
    fake.emit(OUTPUT, { runId: "r1", stepId: "restart", stream: "stdout", text: "a" + "b".repeat(262_144) });
    expect(output("restart")!.stdout).toBe("b".repeat(262_144));
  });

  it("replaces the step and its buffer with a final record's output, keeping streamed text where the record has none", () => {
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: "partial " });
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stderr", text: "streamed warning" });
    const finished = step("build", { status: "success", exitCode: 0, stdout: "whole output", stderr: "" });
    fake.emit(UPDATE, { runId: "r1", profileId: "p1", outcome: "running", step: finished });
    const state = deployRunStore.getState();
    expect(state.run!.steps[0]).toEqual(finished);
    expect(state.output.build).toEqual({ stdout: "whole output", stderr: "streamed warning" });
  });

  it("sets the outcome from a run-only update without touching the steps", () => {
    const before = deployRunStore.getState().run!.steps;
    fake.emit(UPDATE, { runId: "r1", profileId: "p1", outcome: "failed", step: step("", { stepIndex: -1, stdout: "x" }) });
    const state = deployRunStore.getState();
    expect(state.run!.outcome).toBe("failed");
    expect(state.run!.steps).toEqual(before);
    expect(state.output).toEqual({});
  });

  it("counts every run that ends for the history, held or not, but changes nothing of another run", () => {
    const version = () => deployRunStore.getState().historyVersion;
    const start = version();
    const run = deployRunStore.getState().run;
    fake.emit(UPDATE, { runId: "other", profileId: "p1", outcome: "running", step: step("build", { status: "running" }) });
    expect(version()).toBe(start);
    fake.emit(UPDATE, { runId: "other", profileId: "p1", outcome: "cancelled", step: step("build", { status: "cancelled" }) });
    expect(version()).toBe(start + 1);
    expect(deployRunStore.getState().run).toBe(run);
    fake.emit(UPDATE, { runId: "r1", profileId: "p1", outcome: "failed", step: step("restart", { status: "failed" }) });
    expect(version()).toBe(start + 2);
  });

  it("clears a succeeded run 2.5 s later unless another run is held by then", () => {
    vi.useFakeTimers();
    fake.emit(UPDATE, { runId: "r1", profileId: "p1", outcome: "success", step: step("restart", { status: "success" }) });
    vi.advanceTimersByTime(2_499);
    expect(deployRunStore.getState().run?.id).toBe("r1");
    vi.advanceTimersByTime(1);
    expect(deployRunStore.getState().run).toBeNull();

    deployRunStore.getState().hold(heldRun("r2"));
    fake.emit(UPDATE, { runId: "r2", profileId: "p1", outcome: "success", step: step("restart", { status: "success" }) });
    deployRunStore.getState().hold(heldRun("r3"));
    vi.advanceTimersByTime(2_500);
    expect(deployRunStore.getState().run?.id).toBe("r3");
  });

  it("applies each event once with two panels mounted, and none after the last one unmounts", async () => {
    const second = subscribeDeployRunEvents();
    await settle();
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: "once" });
    expect(output("build")!.stdout).toBe("once");
    release();
    second();
    second();
    expect(fake.listeners.size).toBe(0);
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: " more" });
    expect(output("build")!.stdout).toBe("once");
  });

  it("holding a new run drops the output kept for the last one", () => {
    fake.emit(OUTPUT, { runId: "r1", stepId: "build", stream: "stdout", text: "old" });
    deployRunStore.getState().hold(heldRun("r2"));
    expect(deployRunStore.getState().output).toEqual({});
  });
});

describe("a panel mounted again", () => {
  const ended = (): DeployRun => ({
    ...heldRun(),
    outcome: "failed",
    steps: [step("build", { status: "success", stdout: "built" }), step("restart", { status: "failed", exitCode: 3, stderr: "boom" })],
  });

  it("reads the held run again, so a run that ended while no panel listened shows its end", async () => {
    release();
    fake = installFakeBridge((command) => Promise.resolve(command === "deploy_run_list" ? [heldRun("newer"), ended()] : null));
    const version = deployRunStore.getState().historyVersion;
    release = subscribeDeployRunEvents();
    await settle();
    const state = deployRunStore.getState();
    expect(state.run).toEqual(ended());
    expect(state.output.restart).toEqual({ stdout: "", stderr: "boom" });
    expect(state.historyVersion).toBe(version + 1);
  });

  it("keeps an update that came in before the record was read", async () => {
    release();
    let answer: (runs: DeployRun[]) => void = () => {};
    fake = installFakeBridge((command) =>
      command === "deploy_run_list" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null),
    );
    release = subscribeDeployRunEvents();
    await settle();
    fake.emit(UPDATE, { runId: "r1", profileId: "p1", outcome: "cancelled", step: step("build", { status: "cancelled" }) });
    answer([heldRun()]);
    await settle();
    expect(deployRunStore.getState().run!.outcome).toBe("cancelled");
  });
});
