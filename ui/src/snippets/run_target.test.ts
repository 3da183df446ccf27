// The run-target rule: which session a snippet is written into, and why one is refused.
import { describe, expect, it } from "vitest";
import type { SessionInfo } from "../bridge";
import { type PaneRecord, type TabKind, type TabRecord, emptyPane, newTab } from "../tabs/tab_model";
import { type RunTargetInput, resolveRunTarget } from "./run_target";

function tab(id: string, kind: TabKind, title: string, pane: Partial<PaneRecord> = {}, linkedSessionId: string | null = null): TabRecord {
  return newTab(kind, title, emptyPane(`${id}-pane`, kind, pane), { id, linkedSessionId });
}

const tabs = [
  tab("ssh", "ssh", "web-01", { sessionId: "ssh-1", hostLabel: "web-01", status: "connected" }),
  tab("local", "local", "Local", { sessionId: "pty-1", status: "connected" }),
  tab("files", "sftp", "web-01 (SFTP)", {}, "ssh-1"),
  tab("deploy", "deploy", "Deploy", { hostLabel: "Deploy", status: "connected" }),
];
const session = (id: string, hostLabel: string, status: SessionInfo["status"]): SessionInfo => ({
  id,
  hostId: `host-${id}`,
  hostLabel,
  address: "10.0.0.5",
  port: 22,
  status,
  startedAt: 0,
});
const sessions = { "ssh-1": session("ssh-1", "web-01", "connected"), "ssh-2": session("ssh-2", "db", "connecting") };

const target = (activeTabId: string | null, activeSessionId: string | null) =>
  resolveRunTarget({ tabs, activeTabId, activeSessionId, sessions } satisfies RunTargetInput);

describe("run target", () => {
  it.each([
    ["no tab", null, null, { ok: false, reason: "Select an active session before running a snippet." }],
    ["an SSH tab", "ssh", "ssh-1", { ok: true, sessionId: "ssh-1", kind: "ssh", label: "web-01" }],
    ["a local tab", "local", "pty-1", { ok: true, sessionId: "pty-1", kind: "local", label: "Local" }],
    ["a Files tab with its connected session", "files", "ssh-1", { ok: true, sessionId: "ssh-1", kind: "ssh", label: "web-01" }],
    ["a Files tab without a session", "files", null, { ok: false, reason: "The Files and Port forwards tabs do not run snippets. Switch to the SSH tab." }],
    ["a Files tab with a session still connecting", "files", "ssh-2", { ok: false, reason: "Connect the SSH session before running a snippet." }],
    ["a tab without a session", "ssh", null, { ok: false, reason: "Select an active session before running a snippet." }],
    ["a session still connecting", "ssh", "ssh-2", { ok: false, reason: "Connect the focused session before running a snippet." }],
    // A Deploy tab keeps the session that was active before it: an SSH session, named by its host.
    ["a Deploy tab over an SSH session", "deploy", "ssh-1", { ok: true, sessionId: "ssh-1", kind: "ssh", label: "web-01" }],
    ["a Deploy tab over a local terminal", "deploy", "pty-1", { ok: true, sessionId: "pty-1", kind: "local", label: "Local" }],
  ])("%s", (_name, activeTabId, activeSessionId, expected) => {
    expect(target(activeTabId, activeSessionId)).toEqual(expected);
  });
});
