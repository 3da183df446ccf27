import { describe, expect, it } from "vitest";
import {
  clockTime,
  emptyHistoryText,
  eventDetail,
  eventTitle,
  incidentFileStem,
  isTerminalStatus,
  runProviderText,
  statusLabel,
  statusMark,
  timelineTime,
} from "./history_logic";

describe("eventTitle", () => {
  it.each([
    ["run_started", "Run started"],
    ["command_execution_dispatched", "Command sent to terminal"],
    ["run_interrupted", "Interrupted (app restarted)"],
    ["runbook_prepared", "Runbook Plan Cards prepared"],
    // Unknown types read as words, every underscore replaced.
    ["mcp_tool_call_started", "mcp tool call started"],
    // Names of the object prototype are no titles.
    ["constructor", "constructor"],
    ["", ""],
  ])("%s reads as %s", (type, title) => {
    expect(eventTitle(type)).toBe(title);
  });
});

describe("eventDetail", () => {
  it.each<[string, unknown, string | null]>([
    ["tools win over a status", { tools: ["read_file", "list_dir"], status: "ok" }, "read_file, list_dir"],
    ["an empty tool list says nothing", { tools: [], status: "ok" }, "ok"],
    ["outcome before status", { outcome: "approved", status: "done" }, "approved"],
    ["provider with its model", { provider: "echo", model: "echo-1" }, "echo · echo-1"],
    ["provider whose model is no text", { provider: "echo", model: 3 }, "echo"],
    ["runtime with its policy", { runtimeLabel: "Codex CLI", policy: "analysis-only" }, "Codex CLI · analysis-only"],
    ["patch hash cut, one file", { patchHash: "0123456789abcdef", changedFileCount: 1 }, "patch 0123456789ab · 1 file"],
    ["patch hash, several files", { patchHash: "abc", changedFileCount: 3 }, "patch abc · 3 files"],
    ["patch hash, count as text ignored", { patchHash: "abc", changedFileCount: "3" }, "patch abc"],
    ["fleet drift of one host", { hostCount: 1, driftedHostCount: 0, kind: "services" }, "services · 1 host · 0 drifted"],
    ["fleet drift without a kind", { hostCount: 2 }, "2 hosts"],
    ["one step", { stepCount: 1 }, "1 step"],
    ["steps with a policy", { stepCount: 4, policy: "approval" }, "4 steps · approval"],
    ["one item", { count: 1 }, "1 item"],
    ["no items", { count: 0 }, "0 items"],
    ["an error last", { error: "boom" }, "boom"],
    ["an empty error says nothing", { error: "" }, null],
    ["an empty payload", {}, null],
    ["no object", "text", null],
    ["a list", ["a"], null],
    ["null", null, null],
  ])("%s", (_name, payload, detail) => {
    expect(eventDetail(payload)).toBe(detail);
  });
});

describe("run status", () => {
  it.each([
    ["needs_approval", "needs approval", false, "pending"],
    ["needs_input", "needs input", false, "pending"],
    ["running", "running", false, "pending"],
    ["completed", "completed", true, "completed"],
    ["failed", "failed", true, "failed"],
    ["cancelled", "cancelled", true, "cancelled"],
  ])("%s shows as %s", (status, label, terminal, mark) => {
    expect(statusLabel(status)).toBe(label);
    expect(isTerminalStatus(status)).toBe(terminal);
    expect(statusMark(status)).toBe(mark);
  });

  it("replaces only the first underscore of a mode", () => {
    expect(statusLabel("runbook_prepare_x")).toBe("runbook prepare_x");
  });

  it("names a provider still being chosen instead of provider and model", () => {
    expect(runProviderText({ provider: "pending", model: "" })).toBe("Preparing provider");
    expect(runProviderText({ provider: "echo", model: "echo-1" })).toBe("echo · echo-1");
  });

  it.each([
    ["all", "No runs yet."],
    ["failed", "No failed runs yet."],
    ["cancelled", "No cancelled runs yet."],
  ])("an empty %s list reads %s", (filter, text) => {
    expect(emptyHistoryText(filter)).toBe(text);
  });
});

describe("times", () => {
  it("shows an event's time as two-digit hours, minutes and seconds", () => {
    const seconds = new Date(2026, 0, 2, 3, 4, 5).getTime() / 1000;
    expect(clockTime(seconds)).toMatch(/03:04:05/);
  });

  it.each([0, null, undefined])("a timeline time of %s reads unknown", (seconds) => {
    expect(timelineTime(seconds)).toBe("unknown");
  });
});

describe("incidentFileStem", () => {
  it.each([
    ["Disk full on web-01!", "disk-full-on-web-01"],
    ["!!! ??? …", "incident-report"],
    ["", "incident-report"],
    ["  --Ünïcode  Title__2--  ", "n-code-title-2"],
    // The report's own title for a session: the stem keeps 24 characters of the id, the cut made
    // after the ends were trimmed, so a dash at the cut stays.
    [
      "Incident report — session 3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      "incident-report-session-3f2b1c4d-5e6f-4a7b-8c9d-",
    ],
    ["a".repeat(60), "a".repeat(48)],
  ])("%s gives %s", (title, stem) => {
    expect(incidentFileStem(title)).toBe(stem);
    expect(incidentFileStem(title).length).toBeLessThanOrEqual(48);
  });
});
