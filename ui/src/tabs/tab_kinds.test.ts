// The tab-kind registry's rules: how each kind comes back from the stored tab list, and how each
// tool kind opens, is found again and is stored.
import { beforeEach, describe, expect, it } from "vitest";
import { tabStore } from "../stores/tab_store";
import { leafIds } from "./layout_tree";
import { parseStoredTabs, serializeTabs, tabsFromDescriptors } from "./stored_tabs";
import { type TabKind, type ToolKind, tabKind, tabKinds } from "./tab_kinds";
import type { SessionStatus } from "./tab_model";

const twoPanes = {
  type: "split",
  id: "s",
  direction: "horizontal",
  ratio: 0.5,
  first: { type: "leaf", id: "p1" },
  second: { type: "leaf", id: "p2" },
};

describe("restoring each kind", () => {
  // kind, host id, pane status, tab status, panes, title, host label
  const cases: [TabKind, string | null, SessionStatus, SessionStatus, number, string, string][] = [
    ["ssh", "host_1", "disconnected", "disconnected", 2, "Web", "Web"],
    ["local", null, "disconnected", "disconnected", 2, "Web", "Web"],
    ["sftp", "host_1", "connected", "connected", 1, "Web (SFTP)", "Web"],
    ["forwards", "host_1", "connected", "connected", 1, "Web (Forwards)", "Web"],
    ["deploy", null, "disconnected", "connected", 1, "Web", "Web"],
  ];

  it("covers every kind of the registry", () => {
    expect(cases.map(([kind]) => kind).sort()).toEqual([...tabKinds()].sort());
  });

  it.each(cases)("%s", (kind, hostId, paneStatus, tabStatus, panes, title, hostLabel) => {
    const raw = JSON.stringify({
      tabs: [{ sessionId: "t1", hostId: "host_1", hostLabel: "Web", cols: 80, rows: 24, kind, layout: twoPanes }],
      activeSessionId: "t1",
    });
    const [tab] = tabsFromDescriptors(parseStoredTabs(raw).descriptors);
    expect({ kind: tab.kind, hostId: tab.hostId, status: tab.status, title: tab.title, hostLabel: tab.hostLabel }).toEqual({
      kind,
      hostId,
      status: tabStatus,
      title,
      hostLabel,
    });
    expect(leafIds(tab.layout)).toHaveLength(panes);
    expect(Object.values(tab.panes).map((pane) => [pane.kind, pane.hostId, pane.status, pane.sessionId])).toEqual(
      Array.from({ length: panes }, () => [kind, hostId, paneStatus, null]),
    );
  });
});

describe("opening each tool kind", () => {
  beforeEach(() => {
    tabStore.setState({ sessions: {}, tabs: [], activeTabId: null, activeSessionId: "ssh-0", lastError: null });
  });

  const state = () => tabStore.getState();

  // kind, title, host label, host id once restored
  const cases: [ToolKind, string, string, string | null][] = [
    ["sftp", "Web (SFTP)", "Web", "host_1"],
    ["forwards", "Web (Forwards)", "Web", "host_1"],
    ["deploy", "Deploy", "Deploy", null],
  ];

  it("covers every tool kind of the registry", () => {
    const tools = tabKinds().filter((kind) => tabKind(kind).role === "tool");
    expect(cases.map(([kind]) => kind).sort()).toEqual(tools.sort());
  });

  it.each(cases)("%s: one tab per host, linked to the session, stored under its title", (kind, title, hostLabel, restoredHost) => {
    state().openToolTab(kind, "host_1", "Web", "ssh-1");
    const [tab] = state().tabs;
    expect(tab).toMatchObject({ kind, title, hostId: "host_1", hostLabel, linkedSessionId: "ssh-1", status: "connected" });
    expect(state()).toMatchObject({ activeTabId: tab.id, activeSessionId: "ssh-1" });

    // Another host gets a tab of its own; the first host's tab is found again with its session.
    state().openToolTab(kind, "host_2", "Db", null);
    expect(state().tabs).toHaveLength(2);
    expect(state().activeSessionId).toBe("ssh-1");
    state().openToolTab(kind, "host_1", "Web", "ssh-9");
    expect(state().tabs).toHaveLength(2);
    expect(state()).toMatchObject({ activeTabId: tab.id, activeSessionId: "ssh-1" });

    const [restored] = tabsFromDescriptors(parseStoredTabs(serializeTabs([tab], tab.id)).descriptors);
    expect(restored).toMatchObject({ id: tab.id, kind, title, hostLabel, hostId: restoredHost });
  });

  it("without a host, activates any tab of the kind", () => {
    state().openToolTab("deploy", "host_1", "Web", null);
    state().openToolTab("deploy", null, "", null);
    expect(state().tabs.map((tab) => tab.kind)).toEqual(["deploy"]);
  });
});
