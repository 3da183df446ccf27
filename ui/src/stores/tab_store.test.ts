// The tab store against a fake desktop bridge: opening, splitting, closing, sessions and restore.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthMethod, ConnectRequest } from "../bridge";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { leafIds } from "../tabs/layout_tree";
import type { TabDescriptor } from "../tabs/stored_tabs";
import type { TabKind } from "../tabs/tab_kinds";
import { settingsStore } from "./settings_store";
import { tabStore } from "./tab_store";

let fake: FakeBridge;
let nextSession = 0;

function answer(command: string, args: Record<string, unknown>): Promise<unknown> {
  switch (command) {
    case "local_pty_open":
      return Promise.resolve({ id: `pty-${++nextSession}`, title: "Local", status: "running", cols: 80, rows: 24 });
    case "ssh_connect": {
      const request = args.request as Record<string, unknown>;
      return Promise.resolve({ id: `ssh-${++nextSession}`, hostId: request.hostId, hostLabel: request.hostLabel, status: "connected" });
    }
    default:
      return Promise.resolve(null);
  }
}

const request = (hostId = "host_1", authMethod: AuthMethod = "key"): ConnectRequest => ({
  hostId,
  hostLabel: "Web",
  address: "web.example.org",
  port: 22,
  username: "ops",
  authMethod,
  password: "secret",
  privateKey: "key_1",
  cols: 80,
  rows: 24,
});

const state = () => tabStore.getState();
const activeTab = () => state().tabs.find((tab) => tab.id === state().activeTabId)!;
const commands = () => fake.calls.map((call) => call.command);

beforeEach(() => {
  nextSession = 0;
  fake = installFakeBridge(answer);
  tabStore.setState({ sessions: {}, tabs: [], activeTabId: null, activeSessionId: null, lastError: null });
  settingsStore.setState({ settings: { ...settingsStore.getState().settings, reconnectEnabled: true } });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("local tabs and panes", () => {
  it("opens a local tab at 80 × 24, with the shell only when one is set", async () => {
    await state().openLocalTab(null);
    await state().openLocalTab("  /bin/zsh ");
    expect(fake.calls.map((call) => call.args)).toEqual([
      { request: { cols: 80, rows: 24 } },
      { request: { cols: 80, rows: 24, shell: "/bin/zsh" } },
    ]);
    expect(state().tabs.map((tab) => [tab.kind, tab.title, tab.status, tab.sessionId])).toEqual([
      ["local", "Local", "connected", "pty-1"],
      ["local", "Local", "connected", "pty-2"],
    ]);
    expect([state().activeTabId, state().activeSessionId]).toEqual([state().tabs[1].id, "pty-2"]);
  });

  it("splits up to four panes, each new one focused and empty", async () => {
    await state().openLocalTab();
    const added = [state().splitFocusedPane("vertical"), state().splitFocusedPane("vertical"), state().splitFocusedPane("horizontal")];
    expect(added.every((id) => typeof id === "string")).toBe(true);
    expect(state().splitFocusedPane("vertical")).toBeNull();
    const tab = activeTab();
    expect(leafIds(tab.layout)).toHaveLength(4);
    expect(tab.focusedPaneId).toBe(added[2]);
    expect(tab.panes[added[2]!]).toMatchObject({ kind: "local", hostLabel: "Local", status: "idle", sessionId: null });
    expect(state().activeSessionId).toBeNull();
  });

  it("closing the focused pane of three focuses the first leaf and closes its session", async () => {
    await state().openLocalTab();
    const first = activeTab().focusedPaneId;
    state().splitFocusedPane("vertical");
    const third = state().splitFocusedPane("horizontal")!;
    await state().bindLocalShellToPane(activeTab().id, third, null);
    state().closeFocusedPane();
    await vi.waitFor(() => expect(commands()).toContain("local_pty_close"));
    expect(fake.calls.at(-1)).toEqual({ command: "local_pty_close", args: { sessionId: "pty-2" } });
    expect(leafIds(activeTab().layout)).toHaveLength(2);
    expect(activeTab().focusedPaneId).toBe(first);
    expect(state().activeSessionId).toBe("pty-1");
  });

  it("refuses to close a tab with a live pane; closing the only empty pane closes the tab", async () => {
    await state().openLocalTab();
    const id = activeTab().id;
    expect(state().closeTab(id)).toBe(false);
    expect(state().tabs).toHaveLength(1);
    state().applyLocalStatus("pty-1", "exited");
    expect(activeTab().status).toBe("disconnected");
    expect(state().closeTab(id)).toBe(true);
    expect([state().tabs.length, state().activeTabId, state().activeSessionId]).toEqual([0, null, null]);
  });

  it("a removed session takes a single-pane tab with it, but leaves a pane of a split tab disconnected", async () => {
    await state().openLocalTab();
    await state().openLocalTab();
    const split = activeTab().id;
    const second = state().splitFocusedPane("horizontal")!;
    await state().bindLocalShellToPane(split, second, null);
    state().removeSession("pty-1");
    expect(state().tabs.map((tab) => tab.id)).toEqual([split]);
    state().removeSession("pty-3");
    expect(activeTab().panes[second]).toMatchObject({ sessionId: null, status: "disconnected" });
    expect(state().tabs).toHaveLength(1);
  });
});

describe("SSH sessions", () => {
  it("keeps the connect request without its password and reuses a live tab of the same host", async () => {
    const session = await state().openSshTab(request());
    expect(session).toMatchObject({ id: "ssh-1" });
    const pane = Object.values(activeTab().panes)[0];
    expect(pane.cachedRequest).not.toHaveProperty("password");
    expect(pane.cachedRequest).toMatchObject({ hostId: "host_1", privateKey: "key_1", authMethod: "key" });
    await state().openSshTab(request());
    expect(state().tabs).toHaveLength(1);
    expect(commands()).toEqual(["ssh_connect"]);
  });

  it("schedules reconnects after a network drop only where allowed, doubling the delay", async () => {
    vi.useFakeTimers();
    await state().openSshTab(request());
    state().applyStatus("ssh-1", "disconnected", "network");
    expect(activeTab()).toMatchObject({ status: "reconnecting", reconnectAttempts: 1 });
    await vi.advanceTimersByTimeAsync(999);
    expect(commands()).toEqual(["ssh_connect"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(commands()).toEqual(["ssh_connect", "ssh_connect"]);
    expect(fake.calls[1].args.request).not.toHaveProperty("password");
    expect(activeTab()).toMatchObject({ sessionId: "ssh-2", status: "connected", reconnectAttempts: 0 });
    expect(state().activeSessionId).toBe("ssh-2");

    state().applyStatus("ssh-2", "disconnected", "user");
    state().applyStatus("ssh-2", "failed", "authentication");
    expect(activeTab().status).toBe("failed");
    await state().openSshTab(request("host_2", "password"));
    state().applyStatus("ssh-3", "disconnected", "network");
    expect(activeTab().status).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(60000);
    expect(commands()).toHaveLength(3);
  });

  it("refresh without a change keeps the same tab list, so nothing is stored again", async () => {
    await state().openLocalTab();
    const before = state().tabs;
    fake = installFakeBridge(() => Promise.resolve([]));
    await state().refresh();
    expect(state().tabs).toBe(before);
  });

  it("refresh turns a session the backend lost into a disconnected pane", async () => {
    await state().openSshTab(request());
    fake = installFakeBridge(() => Promise.resolve([]));
    await state().refresh();
    expect(state().tabs).toHaveLength(1);
    expect(activeTab()).toMatchObject({ sessionId: null, status: "disconnected" });
  });
});

describe("restoring stored tabs", () => {
  const stored: TabDescriptor[] = [
    { sessionId: "t1", hostId: "", hostLabel: "Local", cols: 80, rows: 24, kind: "local", layout: { type: "leaf", id: "p1" } },
    { sessionId: "t2", hostId: "host_1", hostLabel: "Web", cols: 80, rows: 24, kind: "ssh", layout: { type: "split" } },
  ];

  it("replaces an empty tab list, activates the stored tab and connects nothing", () => {
    expect(state().restore(stored, "t2")).toBe(true);
    expect(state().tabs.map((tab) => [tab.id, tab.status, leafIds(tab.layout).length])).toEqual([
      ["t1", "disconnected", 1],
      ["t2", "disconnected", 1],
    ]);
    expect([state().activeTabId, state().activeSessionId]).toEqual(["t2", null]);
    expect(fake.calls).toEqual([]);
  });

  it("leaves open tabs alone", async () => {
    await state().openLocalTab();
    expect(state().restore(stored, "t1")).toBe(false);
    expect(state().tabs).toHaveLength(1);
  });
});

describe("which tab a connect of a host goes to", () => {
  const stored: TabDescriptor[] = [{ sessionId: "restored", hostId: "host_1", hostLabel: "Web", cols: 80, rows: 24, kind: "ssh", layout: null }];
  const tabIds = () => state().tabs.map((tab) => tab.id);

  it("a restored tab without a session gets a new tab beside it; later connects take the live one", async () => {
    state().restore(stored, "restored");
    await state().openSshTab(request());
    const live = state().activeTabId;
    expect(tabIds()).toEqual(["restored", live]);
    state().setActiveTab("restored");
    await state().openSshTab(request());
    expect([tabIds().length, state().activeTabId, state().activeSessionId]).toEqual([2, live, "ssh-1"]);
    expect(commands()).toEqual(["ssh_connect"]);
  });

  it("prefers a live tab over one holding a dropped session, and reconnects that one when none is live", async () => {
    await state().openSshTab(request());
    const dropped = state().activeTabId;
    state().applyStatus("ssh-1", "disconnected", "user");
    await state().openSshTab(request());
    // The dropped tab is reconnected in place.
    expect([tabIds(), state().activeSessionId]).toEqual([[dropped], "ssh-2"]);
    expect(commands()).toEqual(["ssh_connect", "ssh_connect"]);

    // A second tab of the host, live; the first one drops.
    tabStore.setState((current) => ({
      tabs: [...current.tabs, { ...current.tabs[0], id: "second", panes: { ...current.tabs[0].panes } }],
    }));
    await state().bindSshSessionToPane("second", activeTab().focusedPaneId, request());
    state().applyStatus("ssh-2", "disconnected", "user");
    state().setActiveTab(dropped!);
    await state().openSshTab(request());
    expect([state().activeTabId, state().activeSessionId]).toEqual(["second", "ssh-3"]);
    expect(commands()).toHaveLength(3);
  });
});

describe("a host's Port forwards tab follows the host's SSH session", () => {
  const entry = (sessionId: string, kind: TabKind, hostId = "host_1"): TabDescriptor => ({
    sessionId,
    hostId,
    hostLabel: "Web",
    cols: 80,
    rows: 24,
    kind,
    layout: null,
  });
  const focusedPane = (tabId: string) => state().tabs.find((tab) => tab.id === tabId)!.focusedPaneId;
  const links = () => Object.fromEntries(state().tabs.filter((tab) => tab.kind !== "ssh").map((tab) => [tab.id, tab.linkedSessionId]));

  const cases: { name: string; stored: TabDescriptor[]; act(): Promise<unknown>; links: Record<string, string | null> }[] = [
    {
      name: "restored: takes the session its host connects in a new tab; another host's tab and Files tabs do not",
      stored: [entry("forwards", "forwards"), entry("other host", "forwards", "host_2"), entry("files", "sftp")],
      act: () => state().openSshTab(request()),
      links: { forwards: "ssh-1", "other host": null, files: null },
    },
    {
      name: "restored: takes the session connected into the host's restored SSH tab",
      stored: [entry("ssh", "ssh"), entry("forwards", "forwards")],
      act: () => state().bindSshSessionToPane("ssh", focusedPane("ssh"), request()),
      links: { forwards: "ssh-1" },
    },
    {
      name: "takes the new session of a reconnect",
      stored: [entry("forwards", "forwards")],
      act: async () => {
        await state().openSshTab(request());
        state().applyStatus("ssh-1", "disconnected", "user");
        await state().reconnectNow("ssh-1");
      },
      links: { forwards: "ssh-2" },
    },
    {
      name: "keeps a session still held when another session of the host connects",
      stored: [entry("ssh", "ssh"), entry("forwards", "forwards")],
      act: async () => {
        await state().openSshTab(request());
        await state().bindSshSessionToPane("ssh", focusedPane("ssh"), request());
      },
      links: { forwards: "ssh-1" },
    },
  ];
  for (const { name, stored, act, links: expected } of cases) {
    it(name, async () => {
      state().restore(stored, null);
      await act();
      expect(links()).toEqual(expected);
    });
  }
});

describe("errors carry the host they concern", () => {
  it("a refused connect, a session's error and a failed reconnect name their host", async () => {
    fake = installFakeBridge((command, args) =>
      (args.request as { hostId?: string } | undefined)?.hostId === "host_2"
        ? Promise.reject({ code: "CONFLICT", message: "The remote host did not respond in time." })
        : answer(command, args),
    );
    await state().openSshTab(request("host_1"));
    await expect(state().openSshTab(request("host_2"))).rejects.toMatchObject({ message: "The remote host did not respond in time." });
    expect(state().lastError).toEqual({ message: "The remote host did not respond in time.", hostId: "host_2", sessionId: null });
    expect(state().tabs).toHaveLength(1);

    state().applyError("ssh-1", "Write failed.");
    expect(state().lastError).toEqual({ message: "Write failed.", hostId: "host_1", sessionId: "ssh-1" });

    fake = installFakeBridge(() => Promise.reject({ code: "CONFLICT", message: "Could not connect to the remote host." }));
    await state().reconnectNow("ssh-1");
    expect(state().lastError).toEqual({ message: "Could not connect to the remote host.", hostId: "host_1", sessionId: "ssh-1" });
  });
});

describe("failed automatic reconnects", () => {
  // Each reconnect attempt emits its own session's events before ssh_connect rejects, as the backend does.
  type Attempt = (sessionId: string) => void;
  let attemptPlan: Attempt[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    let attempt = 0;
    fake = installFakeBridge((command, args) => {
      if (command !== "ssh_connect") return Promise.resolve(null);
      if (attempt === 0) return answer(command, args).then((session) => (attempt++, session));
      const id = `attempt-${attempt}`;
      const plan = attemptPlan[attempt - 1];
      attempt++;
      if (plan === undefined) return answer(command, args);
      state().applyStatus(id, "connecting");
      plan(id);
      return Promise.reject({ code: "CONFLICT", message: "Could not connect to the remote host." });
    });
  });

  const network: Attempt = (id) => state().applyStatus(id, "failed", "network");
  const authentication: Attempt = (id) => state().applyStatus(id, "failed", "authentication");
  const rejectedKey: Attempt = (id) => {
    state().noteHostKeyRejected(id);
    state().applyStatus(id, "failed", "network");
  };

  const dropAndRun = async (delays: number[]) => {
    await state().openSshTab(request());
    state().applyStatus("ssh-1", "disconnected", "network");
    for (const delay of delays) await vi.advanceTimersByTimeAsync(delay);
  };
  const connects = () => commands().filter((command) => command === "ssh_connect").length;

  it("an attempt that could not reach the host schedules the next, with the doubled delay", async () => {
    attemptPlan = [network, network];
    await dropAndRun([1000]);
    expect(activeTab()).toMatchObject({ sessionId: "ssh-1", status: "reconnecting", reconnectAttempts: 2 });
    await vi.advanceTimersByTimeAsync(1999);
    expect(connects()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(connects()).toBe(3);
    await vi.advanceTimersByTimeAsync(4000);
    expect(connects()).toBe(4);
    expect(activeTab()).toMatchObject({ status: "connected", reconnectAttempts: 0 });
    expect(activeTab().sessionId).not.toBe("ssh-1");
  });

  it.each([
    ["an authentication failure", authentication],
    ["a refused server key", rejectedKey],
    ["a failure whose events give no reason", () => {}],
  ])("stops after %s", async (_name, plan) => {
    attemptPlan = [plan];
    await dropAndRun([1000, 60000]);
    expect(connects()).toBe(2);
    expect(activeTab()).toMatchObject({ sessionId: "ssh-1", status: "failed" });
  });

  it("gives up after six attempts", async () => {
    attemptPlan = Array.from({ length: 10 }, () => network);
    await dropAndRun([1000, 2000, 4000, 8000, 16000, 30000, 60000]);
    expect(connects()).toBe(7);
    expect(activeTab()).toMatchObject({ status: "failed", reconnectAttempts: 6 });
  });
});
