// The deploy panel's rules: drift, the commit log, the diff count, run texts, progress and durations.
import { describe, expect, it } from "vitest";
import type { DeployRun, DeployRunOutcome, DeployStatus, DeployStepRecord, DeployStepStatus } from "../bridge";
import { deployRun, stepRecord } from "../test/deploy_fixtures";
import {
  diffFileCount,
  diffSummary,
  driftCard,
  formatElapsed,
  historyRevisionText,
  isInSync,
  localBadge,
  parseCommitLog,
  planApprovalPill,
  planStepPill,
  probeTimeText,
  rollbackBeforeRunId,
  runProgress,
  runStatusText,
  stepDurationText,
  stepOutputText,
} from "./deploy_logic";

function status(local: Partial<DeployStatus["local"]>, liveRevision: string | null, probedAt = 0): DeployStatus {
  return {
    profileId: "p1",
    local: { repository: true, revision: null, branch: "main", dirty: false, ahead: null, behind: null, log: [], changedFiles: [], note: null, ...local },
    remote: { revision: liveRevision, source: liveRevision === null ? "unavailable" : "probe", probedAt, note: null },
    aheadBy: null,
  };
}

function step(status: DeployStepStatus, fields: Partial<DeployStepRecord> = {}): DeployStepRecord {
  return stepRecord({ id: `s-${Math.random()}`, status, ...fields });
}

function run(outcome: DeployRunOutcome, statuses: DeployStepStatus[], fields: Partial<DeployRun> = {}): DeployRun {
  return deployRun({ outcome, steps: statuses.map((s) => step(s)), ...fields });
}

describe("revisions and drift", () => {
  const rev = "0123456789abcdef0123456789abcdef01234567";
  const cases: { name: string; status: DeployStatus; inSync: boolean; drift: string; badge: string }[] = [
    { name: "same commit, clean", status: status({ revision: rev }, rev), inSync: true, drift: "In sync", badge: "clean" },
    { name: "same commit, dirty", status: status({ revision: rev, dirty: true }, rev), inSync: false, drift: "Dirty", badge: "uncommitted" },
    { name: "live revision differs", status: status({ revision: rev }, "fedcba9876"), inSync: false, drift: "Behind", badge: "clean" },
    { name: "nothing probed", status: status({ revision: rev }, null), inSync: false, drift: "Unknown", badge: "clean" },
    { name: "not a repository", status: status({ repository: false }, null), inSync: false, drift: "Unknown", badge: "not a repo" },
    // Two unknown revisions are not "equal".
    { name: "both unknown", status: status({ repository: false, revision: null }, null), inSync: false, drift: "Unknown", badge: "not a repo" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(isInSync(c.status)).toBe(c.inSync);
      expect(driftCard(c.status).title).toBe(c.drift);
      expect(localBadge(c.status.local)).toBe(c.badge);
    });
  }

  it("shows no probe time for 0 or null, as for an unknown revision", () => {
    expect(probeTimeText(0)).toBe("—");
    expect(probeTimeText(null)).toBe("—");
    expect(probeTimeText(1_700_000_000)).not.toBe("—");
  });
});

describe("parseCommitLog", () => {
  it("keeps lines that start with 7 or more lower-case hex characters", () => {
    const log = [
      "  a1b2c3d Fix the login form  ",
      "",
      "ABCDEF1 fix",
      "abcdef Short hash",
      "0123456789abcdef0123456789abcdef01234567 Full hash",
      "deadbee",
      "not a commit line",
      "Abcdef12 mixed case",
    ];
    expect(parseCommitLog(log)).toEqual([
      { hash: "a1b2c3d", shortHash: "a1b2c3d", subject: "Fix the login form" },
      { hash: "0123456789abcdef0123456789abcdef01234567", shortHash: "0123456", subject: "Full hash" },
      { hash: "deadbee", shortHash: "deadbee", subject: "(no subject)" },
    ]);
  });
});

describe("diff", () => {
  it("counts the files of a diff by their diff --git lines", () => {
    const diff = [
      "diff --git a/a.txt b/a.txt",
      "--- a/a.txt",
      "+++ b/a.txt",
      "+diff --git inside an added line is content",
      " diff --git as context too",
      "diff --git a/b.txt b/b.txt",
      "",
    ].join("\n");
    expect(diffFileCount(diff)).toBe(2);
    expect(diffSummary(diff)).toBe("2 files");
    expect(diffSummary("  \n")).toBe("no changes");
  });
});

describe("run texts and progress", () => {
  const cases: { name: string; run: DeployRun; text: string; caption: string; segments: string[] }[] = [
    {
      name: "queued, nothing running yet",
      run: run("pending", ["pending", "pending"]),
      text: "Starting…",
      caption: "0/2 steps · queued",
      segments: ["pending", "pending"],
    },
    {
      name: "second step running",
      run: run("running", ["success", "running", "pending"]),
      text: "Running step 2 of 3",
      caption: "1/3 steps · running",
      segments: ["success", "running", "pending"],
    },
    {
      name: "all succeeded",
      run: run("success", ["success", "success", "success"]),
      text: "All 3 steps succeeded",
      caption: "3/3 steps · success",
      segments: ["success", "success", "success"],
    },
    {
      name: "second step failed, third skipped",
      run: run("failed", ["success", "failed", "skipped"]),
      text: "Stopped after 2 of 3 steps",
      caption: "1/3 steps · 1 failed",
      segments: ["success", "failure", "pending"],
    },
    {
      name: "cancelled during the first step",
      run: run("cancelled", ["cancelled", "pending"]),
      text: "Stopped after 1 of 2 steps",
      caption: "0/2 steps · 1 failed",
      segments: ["failure", "pending"],
    },
    {
      name: "failed before any step",
      run: run("failed", ["pending", "pending"]),
      text: "Failed",
      caption: "0/2 steps · 0 failed",
      segments: ["pending", "pending"],
    },
    { name: "a run without steps", run: run("success", []), text: "Succeeded", caption: "0/0 steps · success", segments: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(runStatusText(c.run)).toBe(c.text);
      const progress = runProgress(c.run);
      expect(progress.caption).toBe(c.caption);
      expect(progress.segments.map((segment) => segment.state)).toEqual(c.segments);
    });
  }

  it("titles each segment with its number and state", () => {
    expect(runProgress(run("running", ["success", "running"])).segments.map((segment) => segment.title)).toEqual([
      "Step 1 — success",
      "Step 2 — running",
    ]);
  });
});

describe("durations", () => {
  const cases: [number, string][] = [
    [-3, "0.0s"],
    [0, "0.0s"],
    [12.34, "12.3s"],
    [59.94, "59.9s"],
    [60, "1m 0s"],
    [125, "2m 5s"],
    [125.6, "2m 6s"],
    [119.6, "2m 0s"],
    [3725, "62m 5s"],
  ];
  for (const [seconds, text] of cases) {
    it(`${seconds} s reads ${text}`, () => expect(formatElapsed(seconds)).toBe(text));
  }

  it("shows a finished step's own duration and a running step the run's elapsed time", () => {
    const active = run("running", []);
    const now = (active.startedAt + 75) * 1000;
    expect(stepDurationText(step("success", { durationMs: 1234 }), active, now)).toBe("1.2s");
    expect(stepDurationText(step("running", { startedAt: active.startedAt + 70 }), active, now)).toBe("1m 15s");
    expect(stepDurationText(step("pending"), active, now)).toBe("");
  });
});

describe("step rows", () => {
  it("shows a pending step of a known kind as awaiting", () => {
    expect(planStepPill("pending", "sync")).toMatchObject({ text: "awaiting" });
    expect(planStepPill("pending", "future_kind")).toMatchObject({ text: "Pending" });
    expect(planStepPill("failed", "sync")).toMatchObject({ text: "Failed", tone: "danger" });
    expect(planStepPill("weird", "sync")).toMatchObject({ text: "weird" });
  });

  it("prefers the record's output to the streamed one, stdout before stderr", () => {
    const buffer = { stdout: "streamed out", stderr: "streamed err" };
    expect(stepOutputText(step("failed", { stderr: "boom" }), buffer)).toBe("streamed out\nboom");
    expect(stepOutputText(step("success", { stdout: "done" }), undefined)).toBe("done");
    expect(stepOutputText(step("running"), { stdout: "", stderr: "" })).toBe("… waiting for output");
    expect(stepOutputText(step("success"), undefined)).toBe("(no output captured)");
  });
});

describe("approval wording", () => {
  it("claims whole-plan approval in every environment", () => {
    expect(planApprovalPill("production")).toEqual({ text: "batch approve", title: "Production: full plan approval", tone: "muted" });
    expect(planApprovalPill("staging")).toMatchObject({ text: "batch approve", title: "Staging / dev: full plan approval" });
  });
});

describe("history", () => {
  it("rolls back before the newest successful deploy, never a rollback or a failed run", () => {
    const history = [
      run("success", [], { id: "rb", kind: "rollback" }),
      run("failed", [], { id: "bad" }),
      run("success", [], { id: "second" }),
      run("success", [], { id: "first" }),
    ];
    expect(rollbackBeforeRunId(history)).toBe("second");
    expect(rollbackBeforeRunId(history.slice(0, 2))).toBeUndefined();
  });

  it("names the live revision after a run, or why there is none", () => {
    expect(historyRevisionText(run("success", [], { liveRevisionAfter: "0123456789abcdef" }))).toBe("live 01234567");
    expect(historyRevisionText(run("running", []))).toBe("in progress");
    expect(historyRevisionText(run("failed", []))).toBe("—");
  });
});
