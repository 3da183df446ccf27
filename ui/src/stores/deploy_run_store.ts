// The deploy run the page watches: the held run, each step's streamed output and the counter the
// run history re-reads on. It outlives the deploy panel; the run events reach it only while a
// panel is mounted (the panel calls subscribeDeployRunEvents), and a panel mounting again reads a
// held run that was still going once more.
import { createStore } from "zustand/vanilla";
import {
  DEPLOY_RUN_OUTPUT_EVENT,
  DEPLOY_RUN_UPDATE_EVENT,
  type DeployRun,
  type DeployRunOutcome,
  type DeployRunOutputPayload,
  type DeployRunUpdatePayload,
  type Unsubscribe,
  deployRunList,
  subscribe,
} from "../bridge";

// Kept per stream of each step, in UTF-16 code units: long builds must not grow the page without
// bound, and the end of a log is the part that explains a failure.
export const DEPLOY_OUTPUT_CAP = 256 * 1024;

// How long a succeeded run stays on the card before the panel returns to the plan block.
export const SUCCESS_CLEAR_DELAY_MS = 2500;

export interface StepOutput {
  stdout: string;
  stderr: string;
}

export interface DeployRunState {
  run: DeployRun | null;
  // Streamed output per step id.
  output: Record<string, StepOutput>;
  // Goes up whenever the history may have changed: a run started, or any run ended.
  historyVersion: number;
  // Holds a freshly started run; output kept for an earlier run goes.
  hold(run: DeployRun): void;
  // Drops the held run and its output ("Build new plan", a removed profile, a succeeded run).
  clear(): void;
  bumpHistory(): void;
  applyUpdate(payload: DeployRunUpdatePayload): void;
  appendOutput(payload: DeployRunOutputPayload): void;
  // Replaces the held run by a fresh record of it (same id), as a final update would.
  resync(run: DeployRun): void;
}

export function isTerminalOutcome(outcome: DeployRunOutcome): boolean {
  return outcome === "success" || outcome === "failed" || outcome === "cancelled";
}

// The last `cap` code units of text.
export function keepTail(text: string, cap: number = DEPLOY_OUTPUT_CAP): string {
  return text.length > cap ? text.slice(text.length - cap) : text;
}

const EMPTY_OUTPUT: StepOutput = { stdout: "", stderr: "" };

export const deployRunStore = createStore<DeployRunState>()((set, get) => ({
  run: null,
  output: {},
  historyVersion: 0,

  hold(run) {
    set({ run, output: {} });
  },

  clear() {
    set({ run: null, output: {} });
  },

  bumpHistory() {
    set({ historyVersion: get().historyVersion + 1 });
  },

  applyUpdate(payload) {
    const { run, output, historyVersion } = get();
    const ended = isTerminalOutcome(payload.outcome);
    if (run === null || run.id !== payload.runId) {
      if (ended) set({ historyVersion: historyVersion + 1 });
      return;
    }
    const step = payload.step;
    const known = run.steps.some((candidate) => candidate.id === step.id);
    const steps = known ? run.steps.map((candidate) => (candidate.id === step.id ? step : candidate)) : run.steps;
    let nextOutput = output;
    if (known) {
      // A final record carries the step's whole captured output; empty streams keep what was streamed.
      const kept = output[step.id] ?? EMPTY_OUTPUT;
      nextOutput = {
        ...output,
        [step.id]: {
          stdout: step.stdout !== "" ? keepTail(step.stdout) : kept.stdout,
          stderr: step.stderr !== "" ? keepTail(step.stderr) : kept.stderr,
        },
      };
    }
    set({
      run: { ...run, outcome: payload.outcome, steps },
      output: nextOutput,
      historyVersion: ended ? historyVersion + 1 : historyVersion,
    });
    if (payload.outcome === "success") scheduleSuccessClear(run.id);
  },

  appendOutput(payload) {
    const { run, output } = get();
    if (run === null || run.id !== payload.runId) return;
    const kept = output[payload.stepId] ?? EMPTY_OUTPUT;
    const text = keepTail(kept[payload.stream] + payload.text);
    set({ output: { ...output, [payload.stepId]: { ...kept, [payload.stream]: text } } });
  },

  resync(fresh) {
    const { run, output, historyVersion } = get();
    if (run === null || run.id !== fresh.id) return;
    const nextOutput = { ...output };
    for (const step of fresh.steps) {
      const kept = output[step.id] ?? EMPTY_OUTPUT;
      nextOutput[step.id] = {
        stdout: step.stdout !== "" ? keepTail(step.stdout) : kept.stdout,
        stderr: step.stderr !== "" ? keepTail(step.stderr) : kept.stderr,
      };
    }
    const ended = isTerminalOutcome(fresh.outcome);
    set({ run: fresh, output: nextOutput, historyVersion: ended ? historyVersion + 1 : historyVersion });
    if (fresh.outcome === "success") scheduleSuccessClear(fresh.id);
  },
}));

// How many of the profile's newest runs are searched for the held one; an active run is among them.
const RESYNC_RUNS = 25;

// Events that came while no panel listened are lost: a held run still marked active is read again
// when the listeners are back, so a run that ended meanwhile does not stay "running" on the card
// (with "Build plan" disabled and no way to dismiss it). An update that arrives first wins.
async function resyncHeldRun(): Promise<void> {
  const held = deployRunStore.getState().run;
  if (held === null || isTerminalOutcome(held.outcome)) return;
  let runs: unknown;
  try {
    runs = await deployRunList(held.profileId, RESYNC_RUNS);
  } catch {
    return;
  }
  if (!Array.isArray(runs) || deployRunStore.getState().run !== held) return;
  const fresh = (runs as DeployRun[]).find((candidate) => candidate.id === held.id);
  if (fresh !== undefined) deployRunStore.getState().resync(fresh);
}

// A succeeded run leaves the card after a moment, unless another run was held meanwhile.
function scheduleSuccessClear(runId: string): void {
  setTimeout(() => {
    if (deployRunStore.getState().run?.id === runId) deployRunStore.getState().clear();
  }, SUCCESS_CLEAR_DELAY_MS);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function isUpdatePayload(value: unknown): value is DeployRunUpdatePayload {
  return (
    isRecord(value) &&
    typeof value.runId === "string" &&
    typeof value.outcome === "string" &&
    isRecord(value.step) &&
    typeof value.step.id === "string"
  );
}

function isOutputPayload(value: unknown): value is DeployRunOutputPayload {
  return (
    isRecord(value) &&
    typeof value.runId === "string" &&
    typeof value.stepId === "string" &&
    (value.stream === "stdout" || value.stream === "stderr") &&
    typeof value.text === "string"
  );
}

// Mounted panels share one pair of listeners, so a batch is appended once however many panels
// are shown.
let mountedPanels = 0;
let releaseListeners: Unsubscribe | null = null;

function listen(): Unsubscribe {
  let stopped = false;
  const stops: Unsubscribe[] = [];
  const keep = (stop: Unsubscribe) => (stopped ? stop() : stops.push(stop));
  // A listener that cannot be made leaves the store as it is; the history still loads on its own.
  const ignore = () => {};
  subscribe<unknown>(DEPLOY_RUN_UPDATE_EVENT, (payload) => {
    if (isUpdatePayload(payload)) deployRunStore.getState().applyUpdate(payload);
  })
    .then(keep)
    .catch(ignore);
  subscribe<unknown>(DEPLOY_RUN_OUTPUT_EVENT, (payload) => {
    if (isOutputPayload(payload)) deployRunStore.getState().appendOutput(payload);
  })
    .then(keep)
    .catch(ignore);
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

// Applies the run events to the store until the returned function is called (once per mount).
export function subscribeDeployRunEvents(): () => void {
  mountedPanels += 1;
  if (mountedPanels === 1) {
    releaseListeners = listen();
    void resyncHeldRun();
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    mountedPanels -= 1;
    if (mountedPanels === 0 && releaseListeners !== null) {
      releaseListeners();
      releaseListeners = null;
    }
  };
}
