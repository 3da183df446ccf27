// Named workspaces: the snapshot a save sends and what a load puts back.
import { describe, expect, it } from "vitest";
import { newTab, emptyPane } from "../tabs/tab_model";
import { buildSnapshot, keptConversationIds, restorePlan, type SnapshotSources } from "./workspace_snapshot";

const sshTab = newTab("ssh", "web", emptyPane("p1", "ssh", { hostId: "host_1", hostLabel: "web", status: "connected", sessionId: "s-1" }), {
  id: "tab-ssh",
  hostId: "host_1",
});
const localTab = newTab("local", "Local", emptyPane("p2", "local", { sessionId: "pty-1" }), { id: "tab-local" });

const sources = (fields: Partial<SnapshotSources> = {}): SnapshotSources => ({
  tabs: [sshTab, localTab],
  activeTabId: "tab-local",
  activeHostId: "host_1",
  aiPanelOpen: true,
  aiPanelWidth: 420,
  conversationIds: [],
  activeConversationId: null,
  pinnedSnippetIds: ["snip-1"],
  globalMemoryIds: ["m-g1", "m-g2"],
  hostMemoryIds: ["m-h1"],
  sidebarCollapsed: false,
  activeDeployProfileId: null,
  ...fields,
});

describe("the snapshot a save sends", () => {
  it("holds every key, one descriptor per tab in order, and nothing of the live sessions", () => {
    const snapshot = buildSnapshot(sources());
    expect(Object.keys(snapshot).sort()).toEqual(
      [
        "version", "tabs", "activeTabId", "activeHostId", "aiPanelOpen", "aiPanelWidth", "aiConversationIds",
        "activeConversationId", "pinnedSnippetIds", "memoryEntryIds", "mcpEnabledServerIds", "sidebarCollapsed",
        "monitoringWidgets", "deployProfileIds", "activeDeployProfileId",
      ].sort(),
    );
    expect(snapshot.version).toBe(1);
    expect(snapshot.tabs).toEqual([
      { sessionId: "tab-ssh", hostId: "host_1", hostLabel: "web", cols: 80, rows: 24, kind: "ssh", layout: { type: "leaf", id: "p1" } },
      { sessionId: "tab-local", hostId: "", hostLabel: "Local", cols: 80, rows: 24, kind: "local", layout: { type: "leaf", id: "p2" } },
    ]);
    expect(JSON.stringify(snapshot)).not.toContain("pty-1");
    expect(snapshot.memoryEntryIds).toEqual(["m-g1", "m-g2", "m-h1"]);
    expect([snapshot.mcpEnabledServerIds, snapshot.monitoringWidgets]).toEqual([[], []]);
  });

  it.each([
    ["the first 20 listed threads", Array.from({ length: 25 }, (_, i) => `c${i}`), "c3", Array.from({ length: 20 }, (_, i) => `c${i}`)],
    ["the current thread alone when none is listed", [], "c-now", ["c-now"]],
    ["no thread at all", [], null, []],
  ])("keeps %s", (_name, listed, current, expected) => {
    expect(buildSnapshot(sources({ conversationIds: listed, activeConversationId: current })).aiConversationIds).toEqual(expected);
  });

  it.each([
    [null, [], null],
    ["deploy-1", ["deploy-1"], "deploy-1"],
  ])("saves the active deploy profile %s", (active, ids, activeId) => {
    const snapshot = buildSnapshot(sources({ activeDeployProfileId: active }));
    expect([snapshot.deployProfileIds, snapshot.activeDeployProfileId]).toEqual([ids, activeId]);
  });
});

describe("what a load puts back", () => {
  const saved = (fields: Record<string, unknown> = {}) => ({ ...buildSnapshot(sources()), ...fields });

  it("makes disconnected tabs that hold no session, and round-trips a save", () => {
    const plan = restorePlan(saved());
    expect(plan.tabs.map((tab) => [tab.id, tab.kind, tab.title, tab.status, tab.sessionId, tab.hostId])).toEqual([
      ["tab-ssh", "ssh", "web", "disconnected", null, "host_1"],
      ["tab-local", "local", "Local", "disconnected", null, null],
    ]);
    expect(plan.tabs.flatMap((tab) => Object.values(tab.panes).map((pane) => pane.sessionId))).toEqual([null, null]);
    expect([plan.activeTabId, plan.activeHostId, plan.aiPanelOpen, plan.aiPanelWidth]).toEqual(["tab-local", "host_1", true, 420]);
  });

  it.each([
    ["an sftp tab gains the suffix", "sftp", "web", "web (SFTP)"],
    ["an sftp tab saved with the suffix keeps it once", "sftp", "web (SFTP)", "web (SFTP)"],
    ["a forwards tab gains its suffix once", "forwards", "web (Forwards)", "web (Forwards)"],
    ["an unknown kind reads as ssh", "telnet", "web", "web"],
  ])("titles: %s", (_name, kind, hostLabel, title) => {
    const tab = { sessionId: "t", hostId: "host_1", hostLabel, cols: 80, rows: 24, kind, layout: null };
    const plan = restorePlan(saved({ tabs: [tab] }));
    expect(plan.tabs.map((entry) => entry.title)).toEqual([title]);
    expect(plan.descriptors[0].kind).toBe(kind === "telnet" ? "ssh" : kind);
  });

  it("brings a deploy tab back without its host, and a bad layout as one pane", () => {
    const tabs = [
      { sessionId: "d", hostId: "host_1", hostLabel: "Deploy", cols: 80, rows: 24, kind: "deploy", layout: null },
      { sessionId: "s", hostId: "host_1", hostLabel: "web", cols: 80, rows: 24, kind: "ssh", layout: { type: "split" } },
    ];
    const [deploy, ssh] = restorePlan(saved({ tabs })).tabs;
    expect(deploy.hostId).toBeNull();
    expect(Object.keys(ssh.panes)).toHaveLength(1);
    expect(ssh.focusedPaneId).toBe(Object.keys(ssh.panes)[0]);
  });

  it.each([
    ["an empty snapshot", {}, { width: null, sidebar: null, conversation: null, deploy: null, open: false }],
    ["a zero width and a non-boolean sidebar", { aiPanelWidth: 0, sidebarCollapsed: "yes" }, { width: null, sidebar: null, conversation: null, deploy: null, open: false }],
    ["the first deploy id without an active one", { deployProfileIds: ["p2", "p3"], activeDeployProfileId: null }, { width: null, sidebar: null, conversation: null, deploy: "p2", open: false }],
    ["the active deploy id first", { deployProfileIds: ["p2"], activeDeployProfileId: "p9", sidebarCollapsed: true, aiPanelWidth: 360, activeConversationId: "c1", aiPanelOpen: true }, { width: 360, sidebar: true, conversation: "c1", deploy: "p9", open: true }],
  ])("reads %s", (_name, snapshot, expected) => {
    const plan = restorePlan(snapshot);
    expect({
      width: plan.aiPanelWidth,
      sidebar: plan.sidebarCollapsed,
      conversation: plan.activeConversationId,
      deploy: plan.activeDeployProfileId,
      open: plan.aiPanelOpen,
    }).toEqual(expected);
  });

  it("keeps only the saved threads that still exist, in saved order", () => {
    expect(keptConversationIds(["c3", "gone", "c1"], ["c1", "c2", "c3"])).toEqual(["c3", "c1"]);
  });
});
