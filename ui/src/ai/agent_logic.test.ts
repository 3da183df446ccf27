// The handoff dialog's run console, its stop, and the verified change's diff detection and texts.
import { describe, expect, it } from "vitest";
import type { AgentRunEvent, AgentRunStartResponse, VerifiedChangeResult } from "../bridge";
import {
  CONSOLE_MAX_CHARS,
  type RunState,
  detectPatch,
  emptyOutputText,
  initialRunState,
  reviewedFilesLine,
  resultLine,
  runReducer,
  timeoutLine,
} from "./agent_logic";

const RUN = "3f1c2a9e-6b0d-4c1e-9a51-0d2f7c8e4b11";

const output = (text: string, runId = RUN): AgentRunEvent => ({
  runId,
  kind: "output",
  status: null,
  stream: "stdout",
  text,
});
const status = (value: string, text: string | null = null, runId = RUN): AgentRunEvent => ({
  runId,
  kind: "status",
  status: value,
  stream: null,
  text,
});
const reply = (overrides: Partial<AgentRunStartResponse> = {}): AgentRunStartResponse => ({
  runId: RUN,
  runtimeId: "codex",
  runtimeLabel: "Codex CLI",
  status: "running",
  policy: "analysis_only",
  timeoutSeconds: 300,
  ...overrides,
});

const started = () => runReducer(initialRunState, { type: "begin", runId: RUN });
const feed = (state: RunState, ...events: AgentRunEvent[]) =>
  events.reduce((current, event) => runReducer(current, { type: "event", event }), state);

describe("console output", () => {
  it("starts queued and busy with the default five-minute limit", () => {
    const state = started();
    expect(state.console).toEqual({ runId: RUN, status: "queued", output: "", timeoutSeconds: 300 });
    expect(state.busy).toBe(true);
  });

  it("appends output as it comes and puts a status text on a line of its own", () => {
    const cases: [string, AgentRunEvent[], string][] = [
      ["pieces joined as written", [output("ana"), output("lysis\n"), output("done")], "analysis\ndone"],
      [
        "status text after an unfinished line",
        [output("partial"), status("cancelled", "Stopped by the user.")],
        "partial\nStopped by the user.",
      ],
      [
        "status text after a finished line",
        [output("line\n"), status("failed", "Codex CLI exited with status 2.")],
        "line\nCodex CLI exited with status 2.",
      ],
      ["status text as the first output", [status("failed", "Could not start Codex CLI.")], "Could not start Codex CLI."],
      ["a status without text adds nothing", [output("a"), status("running"), status("completed")], "a"],
      ["empty and missing texts add nothing", [output(""), { ...output("x"), text: null }], ""],
    ];
    for (const [name, events, expected] of cases) {
      expect(feed(started(), ...events).console?.output, name).toBe(expected);
    }
  });

  it("keeps only the last 100,000 characters", () => {
    const long = `${"a".repeat(60_000)}${"b".repeat(60_000)}`;
    const state = feed(started(), output(long.slice(0, 75_000)), output(long.slice(75_000)), output("end"));
    const kept = state.console!.output;
    expect(kept.length).toBe(CONSOLE_MAX_CHARS);
    expect(kept).toBe((long + "end").slice(-CONSOLE_MAX_CHARS));
    // A status text past the cap still lands, and the cap still holds.
    const stopped = feed(state, status("cancelled", "Stopped by the user."));
    expect(stopped.console!.output.length).toBe(CONSOLE_MAX_CHARS);
    expect(stopped.console!.output.endsWith("end\nStopped by the user.")).toBe(true);
  });

  it("does not start the kept text with half of a surrogate pair", () => {
    const state = feed(started(), output(`x${"😀".repeat(CONSOLE_MAX_CHARS / 2)}`), output("!"));
    const kept = state.console!.output;
    expect(kept.length).toBe(CONSOLE_MAX_CHARS - 1);
    expect(kept.codePointAt(0)).toBe(0x1f600);
  });

  it("ignores events of other runs", () => {
    const state = feed(started(), output("mine\n"));
    const after = feed(state, output("theirs", "earlier-run"), status("completed", "done", "earlier-run"));
    expect(after).toBe(state);
  });

  it("ends busy and stopping only with a final status of this run", () => {
    let state = runReducer(started(), { type: "stopRequested" });
    state = feed(state, status("running"));
    expect([state.busy, state.stopping]).toEqual([true, true]);
    state = feed(state, status("cancelled", null, "earlier-run"));
    expect([state.busy, state.stopping]).toEqual([true, true]);
    state = feed(state, status("cancelled", "Stopped by the user."));
    expect([state.busy, state.stopping, state.console?.status]).toEqual([false, false, "cancelled"]);
  });
});

describe("the start's reply", () => {
  it("takes the status and the timeout while the run is live", () => {
    const state = runReducer(started(), { type: "startReplied", response: reply({ timeoutSeconds: 120 }) });
    expect([state.console?.status, state.console?.timeoutSeconds, state.busy]).toEqual(["running", 120, false]);
  });

  it("keeps a final status that arrived before the reply", () => {
    // A fast agent: running, its output and its end all arrive while the start is still answering.
    const ended = feed(started(), status("running"), output("quick answer\n"), status("completed"));
    const state = runReducer(ended, { type: "startReplied", response: reply() });
    expect(state.console).toEqual({ runId: RUN, status: "completed", output: "quick answer\n", timeoutSeconds: 300 });
    expect(state.busy).toBe(false);
  });

  it("drops the console on a failed start and shows the message", () => {
    const message = "Review and approve the exact agent context before starting a run.";
    const state = runReducer(started(), { type: "startFailed", message });
    expect(state).toEqual({ console: null, busy: false, stopping: false, error: message });
  });
});

describe("stop", () => {
  const live = () => runReducer(feed(started(), status("running")), { type: "stopRequested" });

  it("keeps the stopping mark after a true answer until the final status", () => {
    const state = runReducer(live(), { type: "stopReplied", active: true });
    expect([state.stopping, state.error]).toEqual([true, null]);
  });

  it("says the run is no longer active after a false answer and ends the mark", () => {
    const state = runReducer(live(), { type: "stopReplied", active: false });
    expect([state.stopping, state.error]).toEqual([false, "This agent run is no longer active."]);
    expect(state.console?.status).toBe("running");
  });

  it("shows a failure and ends the mark", () => {
    const state = runReducer(live(), { type: "stopFailed", message: "Could not stop the agent run." });
    expect([state.stopping, state.error]).toEqual([false, "Could not stop the agent run."]);
  });
});

describe("status display", () => {
  it.each([
    ["queued", "Starting isolated agent process…"],
    ["running", "Waiting for output…"],
    ["completed", "Run completed without text output."],
    ["cancelled", "Run cancelled without text output."],
  ])("an empty console while %s", (value, text) => {
    expect(emptyOutputText(value)).toBe(text);
  });

  it("rounds the timeout to whole minutes", () => {
    expect(timeoutLine(300)).toBe("Analysis-only · timeout 5 minutes · output is redacted before display");
    expect(timeoutLine(89)).toBe("Analysis-only · timeout 1 minutes · output is redacted before display");
  });
});

describe("diff detection", () => {
  const patch = "diff --git a/app.txt b/app.txt\n--- a/app.txt\n+++ b/app.txt\n@@ -1 +1 @@\n-old\n+new";
  const cases: [string, string, string | null][] = [
    ["a diff block", `Here is the change:\n\n\`\`\`diff\n${patch}\n\`\`\`\nDone.`, `${patch}\n`],
    ["a patch block in capitals, blank lines around", `\`\`\`PATCH\n\n${patch}\n\n\`\`\``, `${patch}\n`],
    ["the first diff block after another block", `\`\`\`bash\ngit diff\n\`\`\`\n\`\`\`Diff\n${patch}\n\`\`\``, `${patch}\n`],
    ["a diff block not starting with diff --git", "```diff\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n```", null],
    ["only the first diff block counts", `\`\`\`diff\n--- a/x\n+++ b/x\n\`\`\`\n\`\`\`diff\n${patch}\n\`\`\``, null],
    ["a git diff in a block of another kind", `\`\`\`text\n${patch}\n\`\`\``, null],
    ["an info string that only starts with diff", `\`\`\`diffstat\n${patch}\n\`\`\``, null],
    ["a block without its closing fence", `\`\`\`diff\n${patch}\n`, null],
    ["no block at all", patch, null],
  ];
  it.each(cases)("%s", (_name, text, expected) => {
    expect(detectPatch(text)).toBe(expected);
  });
});

describe("verified change texts", () => {
  it("counts the reviewed files and shows the first 12 characters of the patch hash", () => {
    const hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    expect(reviewedFilesLine(1, hash)).toBe("1 reviewed file · patch 0123456789ab");
    expect(reviewedFilesLine(3, hash)).toBe("3 reviewed files · patch 0123456789ab");
  });

  const result = (overrides: Partial<VerifiedChangeResult>): VerifiedChangeResult => ({
    proposalId: "p",
    runId: RUN,
    outcome: "approved",
    status: "completed",
    patchHash: "h",
    changedFiles: ["app.txt"],
    checks: [],
    rolledBack: false,
    ...overrides,
  });
  it.each([
    ["rejected", result({ outcome: "rejected", status: "cancelled" }), "Change rejected. The workspace was not modified."],
    ["completed", result({}), "Reviewed patch applied and verification passed."],
    ["rolled back", result({ status: "failed", rolledBack: true }), "Verification failed and Harbrek rolled the patch back."],
    ["failed", result({ status: "failed" }), "The verified change did not complete. Review the evidence above."],
  ])("the result line when %s", (_name, value, line) => {
    expect(resultLine(value)).toBe(line);
  });
});
