// Deploy records for page tests: every field set, the test's own fields over the defaults.
import type { DeployRun, DeployStepRecord } from "../bridge";

export function stepRecord(fields: Partial<DeployStepRecord> = {}): DeployStepRecord {
  return {
    id: "s1",
    runId: "r1",
    stepIndex: 0,
    kind: "remote_exec",
    target: "ssh",
    summary: "Restart",
    command: "systemctl restart api",
    risk: "execute",
    status: "pending",
    startedAt: null,
    finishedAt: null,
    durationMs: null,
    exitCode: null,
    stdout: "",
    stderr: "",
    truncated: false,
    errorMessage: null,
    ...fields,
  };
}

export function deployRun(fields: Partial<DeployRun> = {}): DeployRun {
  return {
    id: "r1",
    profileId: "p1",
    startedAt: 1_000,
    finishedAt: null,
    outcome: "running",
    localRevisionAtStart: null,
    localDirtyAtStart: false,
    liveRevisionAfter: null,
    planJson: [],
    triggeredBy: "user",
    kind: "deploy",
    rollbackOfRunId: null,
    releaseId: null,
    steps: [],
    ...fields,
  };
}
