// The stored tab list: what is kept when it is read, how entries become tabs, and what is written.
import { describe, expect, it } from "vitest";
import { leafIds } from "./layout_tree";
import { type TabDescriptor, descriptorToTab, parseStoredTabs, serializeTabs, tabsFromDescriptors } from "./stored_tabs";

const entry = (fields: Record<string, unknown> = {}) => ({
  sessionId: "tab-1",
  hostId: "host_1",
  hostLabel: "Web",
  cols: 80,
  rows: 24,
  kind: "ssh",
  layout: { type: "leaf", id: "p1" },
  ...fields,
});

const descriptor = (fields: Partial<TabDescriptor> = {}): TabDescriptor => ({ ...(entry() as TabDescriptor), ...fields });

// A stored layout of two panes, p1 and p2.
const panesP1P2 = (direction: string, ratio: number) => ({
  type: "split",
  id: "s",
  direction,
  ratio,
  first: { type: "leaf", id: "p1" },
  second: { type: "leaf", id: "p2" },
});

describe("reading harbrek.tabs.v1", () => {
  it("gives nothing for a missing or malformed value", () => {
    for (const raw of [null, "", "not json", "42", "null", '{"tabs":{}}', '{"other":[]}']) {
      expect(parseStoredTabs(raw), String(raw)).toEqual({ descriptors: [], activeId: null });
    }
  });

  it("drops entries with wrongly typed members and reads unknown kinds as SSH", () => {
    const raw = JSON.stringify({
      tabs: [
        entry({ sessionId: "keep" }),
        entry({ sessionId: "text-cols", cols: "80" }),
        entry({ sessionId: "no-rows", rows: undefined }),
        entry({ sessionId: 5 }),
        entry({ sessionId: "null-host", hostId: null }),
        entry({ sessionId: "telnet", kind: "telnet" }),
        entry({ sessionId: "local", kind: "local" }),
        entry({ sessionId: "no-kind", kind: undefined }),
        "junk",
      ],
      activeSessionId: "keep",
    });
    const stored = parseStoredTabs(raw);
    expect(stored.descriptors.map((item) => [item.sessionId, item.kind])).toEqual([
      ["keep", "ssh"],
      ["telnet", "ssh"],
      ["local", "local"],
      ["no-kind", "ssh"],
    ]);
    expect(stored.activeId).toBe("keep");
    expect(parseStoredTabs(JSON.stringify({ tabs: [], activeSessionId: 3 })).activeId).toBeNull();
  });
});

describe("a stored entry becoming a tab", () => {
  it("restores terminal tabs disconnected, one empty pane per leaf, focused on the first", () => {
    const layout = panesP1P2("vertical", 0.3);
    const tab = descriptorToTab(descriptor({ layout }));
    expect(tab).toMatchObject({ id: "tab-1", kind: "ssh", title: "Web", focusedPaneId: "p1", status: "disconnected" });
    expect(tab.sessionId).toBeNull();
    expect(tab.layout).toEqual(layout);
    expect(Object.values(tab.panes).map((pane) => [pane.paneId, pane.kind, pane.hostId, pane.status, pane.sessionId])).toEqual([
      ["p1", "ssh", "host_1", "disconnected", null],
      ["p2", "ssh", "host_1", "disconnected", null],
    ]);
  });

  it("replaces a layout that is not a valid tree with one empty pane", () => {
    for (const layout of [undefined, null, { type: "split" }, { type: "leaf", id: 3 }, "leaf"]) {
      const tab = descriptorToTab(descriptor({ layout }));
      expect(leafIds(tab.layout)).toHaveLength(1);
      expect(Object.keys(tab.panes)).toEqual(leafIds(tab.layout));
      expect(tab.focusedPaneId).toBe(leafIds(tab.layout)[0]);
    }
  });

  it("gives tool tabs a single leaf, their title suffix and their host rules", () => {
    const twoPanes = panesP1P2("horizontal", 0.5);
    const files = descriptorToTab(descriptor({ kind: "sftp", layout: twoPanes }));
    expect(leafIds(files.layout)).toHaveLength(1);
    expect(files).toMatchObject({ title: "Web (SFTP)", hostId: "host_1", status: "connected" });
    const forwards = descriptorToTab(descriptor({ kind: "forwards", hostLabel: "Web (Forwards)" }));
    expect(forwards).toMatchObject({ title: "Web (Forwards)", layout: { type: "leaf", id: "p1" } });
    expect(descriptorToTab(descriptor({ kind: "deploy", hostLabel: "Deploy" })).hostId).toBeNull();
    expect(descriptorToTab(descriptor({ kind: "local", hostId: "", hostLabel: "Local" })).hostId).toBeNull();
  });

  it("gives a restored tool tab its host's label without the title suffix, and keeps the title", () => {
    const cases: [TabDescriptor["kind"], string, string, string][] = [
      ["sftp", "Local sshd (key) (SFTP)", "Local sshd (key)", "Local sshd (key) (SFTP)"],
      ["forwards", "Local sshd (key) (Forwards)", "Local sshd (key)", "Local sshd (key) (Forwards)"],
      ["sftp", "Web", "Web", "Web (SFTP)"],
      ["forwards", "Web", "Web", "Web (Forwards)"],
      ["sftp", "Web (SFTP) backup", "Web (SFTP) backup", "Web (SFTP) backup (SFTP)"],
      ["forwards", "Web (Forwards) old", "Web (Forwards) old", "Web (Forwards) old (Forwards)"],
      // Only the tab's own suffix is the title's; another is part of the host's label.
      ["sftp", "Web (Forwards)", "Web (Forwards)", "Web (Forwards) (SFTP)"],
      ["ssh", "Web (SFTP)", "Web (SFTP)", "Web (SFTP)"],
    ];
    for (const [kind, stored, hostLabel, title] of cases) {
      const tab = descriptorToTab(descriptor({ kind, hostLabel: stored }));
      const panes = Object.values(tab.panes).map((pane) => pane.hostLabel);
      expect([tab.title, tab.hostLabel, panes], `${kind} ${stored}`).toEqual([title, hostLabel, [hostLabel]]);
      expect(JSON.parse(serializeTabs([tab], null)).tabs[0].hostLabel, `${kind} ${stored}`).toBe(title);
    }
  });

  it("drops a later entry that repeats an earlier tab id", () => {
    const tabs = tabsFromDescriptors([descriptor({ hostLabel: "First" }), descriptor({ hostLabel: "Second" }), descriptor({ sessionId: "tab-2" })]);
    expect(tabs.map((tab) => [tab.id, tab.title])).toEqual([
      ["tab-1", "First"],
      ["tab-2", "Web"],
    ]);
  });

  it("writes each tab as a descriptor of 80 × 24 with its layout, and reads it back", () => {
    const tabs = tabsFromDescriptors([descriptor(), descriptor({ sessionId: "tab-2", kind: "local", hostId: "", hostLabel: "Local" })]);
    const written = serializeTabs(tabs, "tab-2");
    expect(JSON.parse(written)).toEqual({
      tabs: [
        entry(),
        { sessionId: "tab-2", hostId: "", hostLabel: "Local", cols: 80, rows: 24, kind: "local", layout: { type: "leaf", id: "p1" } },
      ],
      activeSessionId: "tab-2",
    });
    expect(tabsFromDescriptors(parseStoredTabs(written).descriptors)).toEqual(tabs);
  });
});
