import { describe, expect, it } from "vitest";
import { AUDIT_COMMAND_MAX_CHARS, auditActionLabel, auditCommand } from "./audit_log";

describe("auditActionLabel", () => {
  it.each([
    ["plan_execute", "Executed"],
    ["plan_edit", "Edited & approved"],
    ["runbook_prepare_execution", "Runbook Plan Cards prepared"],
    ["mcp_plan_execute", "mcp plan execute"],
    ["toString", "toString"],
    ["", ""],
  ])("%s reads as %s", (action, label) => {
    expect(auditActionLabel(action)).toBe(label);
  });
});

describe("auditCommand", () => {
  it("keeps the first 120 characters of a long command", () => {
    const command = "a".repeat(120) + "b".repeat(180);
    expect(auditCommand({ command })).toBe("a".repeat(AUDIT_COMMAND_MAX_CHARS));
  });

  it.each([
    [null, null],
    ["   ", null],
    ["  uptime \n", "uptime"],
    [` ${"x".repeat(119)}y  z`, `${"x".repeat(119)}y`],
  ])("%j shows as %j", (command, shown) => {
    expect(auditCommand({ command })).toBe(shown);
  });
});
