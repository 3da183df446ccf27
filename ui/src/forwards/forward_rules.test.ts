// Port-forward rules in the page: the port fields' messages, the input sent to the backend, the
// description lines, editing a stored rule, and which host counts as active.
import { describe, expect, it } from "vitest";
import type { SessionInfo } from "../bridge";
import type { TabRecord } from "../tabs/tab_model";
import { activeHostId } from "./active_host";
import {
  type PortForward,
  type RuleFormValues,
  EMPTY_RULE_FORM,
  describeSavedRule,
  formFromRule,
  inputFromForm,
  inputWithEnabledFlipped,
  portFieldMessage,
  portFromField,
  portMessages,
  portsAcceptable,
  readActive,
  statusLine,
} from "./forward_rules";

const rule = (fields: Partial<PortForward> = {}): PortForward => ({
  id: "pf-1",
  hostId: "host_1",
  label: "Postgres",
  kind: "local",
  bindHost: "127.0.0.1",
  bindPort: 5432,
  targetHost: "db.internal",
  targetPort: 5432,
  enabled: true,
  ...fields,
});

describe("port field", () => {
  const NUMBER = "Port must be a number.";
  const LOW = "Port must be at least 1.";
  const HIGH = "Port must be at most 65535.";
  // The text typed, what the field says under it, and the port saved when it says nothing.
  it.each<[string, string | null, number | null]>([
    ["", NUMBER, null],
    ["   ", NUMBER, null],
    ["abc", NUMBER, null],
    ["Infinity", NUMBER, null],
    ["0", LOW, null],
    ["-1", LOW, null],
    ["0.5", LOW, null],
    ["70000", HIGH, null],
    ["65536", HIGH, null],
    ["65535.5", HIGH, null],
    ["1", null, 1],
    ["65535", null, 65535],
    ["2222.9", null, 2222],
    ["18080", null, 18080],
  ])("%j says %j and saves %j", (text, message, port) => {
    expect(portFieldMessage(text)).toBe(message);
    if (port !== null) expect(portFromField(text)).toBe(port);
  });

  it("a refused port holds the form back; a hidden target port does not", () => {
    const form = (fields: Partial<RuleFormValues>) => ({ ...EMPTY_RULE_FORM, ...fields });
    expect(portMessages(form({ bindPort: "70000", targetPort: "" }))).toEqual({ bindPort: HIGH, targetPort: NUMBER });
    expect(portsAcceptable(form({ targetPort: "0" }))).toBe(false);
    expect(portsAcceptable(form({ kind: "dynamic", targetPort: "0" }))).toBe(true);
    expect(portsAcceptable(form({ kind: "remote", bindPort: "2222.9" }))).toBe(true);
  });
});

describe("rule input", () => {
  const form = (fields: Partial<RuleFormValues>): RuleFormValues => ({ ...EMPTY_RULE_FORM, label: "Web", ...fields });

  it("trims the texts and sends an empty listen address as loopback", () => {
    expect(inputFromForm("host_1", form({ label: "  Web  ", bindHost: "   ", targetHost: " 10.0.0.5 ", bindPort: "18080", targetPort: "8080.7" }))).toEqual({
      hostId: "host_1",
      label: "Web",
      kind: "local",
      bindHost: "127.0.0.1",
      bindPort: 18080,
      targetHost: "10.0.0.5",
      targetPort: 8080,
      enabled: true,
    });
  });

  it("sends a blank target address as null and keeps the target port", () => {
    const input = inputFromForm("host_1", form({ kind: "remote", targetHost: " ", targetPort: "3000" }));
    expect([input.targetHost, input.targetPort]).toEqual([null, 3000]);
  });

  it("sends no target for a dynamic rule, whatever the hidden fields hold", () => {
    const input = inputFromForm("host_1", form({ kind: "dynamic", bindPort: "1080", targetHost: "db", targetPort: "5432" }));
    expect([input.targetHost, input.targetPort]).toEqual([null, null]);
  });

  it("the enabled checkbox saves the stored rule with only enabled flipped", () => {
    const stored = rule({ kind: "dynamic", bindPort: 1080, targetHost: null, targetPort: null });
    const { id: _id, ...fields } = stored;
    expect(inputWithEnabledFlipped(stored)).toEqual({ ...fields, enabled: false });
  });
});

describe("editing a stored rule", () => {
  it("fills the form from the rule, with loopback:80 where it has no target", () => {
    expect(formFromRule(rule({ kind: "dynamic", bindPort: 1080, targetHost: null, targetPort: null, enabled: false }))).toEqual({
      label: "Postgres",
      kind: "dynamic",
      bindHost: "127.0.0.1",
      bindPort: "1080",
      targetHost: "127.0.0.1",
      targetPort: "80",
      enabled: false,
    });
  });
});

describe("description line", () => {
  it.each<[Partial<PortForward>, string]>([
    [{ kind: "dynamic", bindPort: 1080, targetHost: null, targetPort: null }, "SOCKS 127.0.0.1:1080 — not supported"],
    [{ kind: "local" }, "This computer 127.0.0.1:5432 → server db.internal:5432"],
    [{ kind: "local", targetPort: null }, "This computer 127.0.0.1:5432"],
    [{ kind: "remote", bindHost: "0.0.0.0", bindPort: 9000, targetHost: "localhost", targetPort: 3000 }, "Server 0.0.0.0:9000 → this computer localhost:3000"],
    [{ kind: "remote", targetHost: null }, "Server 127.0.0.1:5432"],
    [{ kind: "local", enabled: false }, "This computer 127.0.0.1:5432 → server db.internal:5432 · disabled"],
  ])("%j reads %j", (fields, expected) => {
    expect(describeSavedRule(rule(fields))).toBe(expected);
  });

  it("a live entry's status line carries its error", () => {
    const failed = readActive({ forwardId: "pf-1", kind: "dynamic", status: "failed", error: "Dynamic (-D) SOCKS forwarding is not supported yet." });
    expect(statusLine(failed)).toBe("failed · Dynamic (-D) SOCKS forwarding is not supported yet.");
    expect(statusLine(readActive({ forwardId: "pf-1", status: "active", error: null }))).toBe("active");
  });
});

describe("active host", () => {
  const tab = (fields: Partial<TabRecord>) => ({ id: "t1", hostId: null, ...fields }) as TabRecord;
  // Partial records: the rule reads only a session's host, and copes with a record without one.
  const sessions = { s1: { id: "s1", hostId: "host_session" }, s2: { id: "s2" } } as unknown as Record<string, SessionInfo>;

  it.each<[string, TabRecord[], string | null, string | null]>([
    ["the active tab's host", [tab({ hostId: "host_tab" })], "s1", "host_tab"],
    ["the sidebar's host without an active session", [tab({})], null, "host_sidebar"],
    ["the active session's host", [tab({})], "s1", "host_session"],
    ["the sidebar's host when the session has none", [tab({})], "s2", "host_sidebar"],
    ["the sidebar's host when the session is unknown", [], "s9", "host_sidebar"],
  ])("%s", (_name, tabs, activeSessionId, expected) => {
    expect(activeHostId({ tabs, activeTabId: "t1", activeSessionId, sessions }, "host_sidebar")).toBe(expected);
  });
});
