// The connect flow against a fake bridge: the request it builds, the password prompt and cache,
// event tracking, the progress record and the host-key answers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { awaitingHostKey, connectStore } from "../stores/connect_store";
import { type Host, hostStore } from "../stores/host_store";
import { tabStore } from "../stores/tab_store";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { savedHost } from "../test/saved_host";
import { acceptHostKey, askPasswordToReconnect, connectHost, connectRequestFor, onErrorEvent, onHostKeyEvent, onStatusEvent, rejectHostKey } from "./connect_flow";
import { stepStates } from "./connect_steps";
import { cachedPassword, forgetPassword } from "./password_cache";

const host = (fields: Partial<Host> = {}): Host =>
  savedHost({ label: "web-02", port: 2222, username: "harbrektest", keyId: "key_1", ...fields });

let fake: FakeBridge;
let connect: (args: Record<string, unknown>) => Promise<unknown>;

beforeEach(() => {
  connect = () => Promise.resolve({ id: "ssh-1", hostId: "host_1", hostLabel: "web-02", status: "connected" });
  fake = installFakeBridge((command, args) => {
    if (command === "ssh_connect") return connect(args);
    if (command === "hosts_touch") return Promise.resolve({ ...host(), lastUsedAt: 5 });
    return Promise.resolve(null);
  });
  tabStore.setState({ sessions: {}, tabs: [], activeTabId: null, activeSessionId: null, lastError: null });
  hostStore.setState({ hosts: [host()] });
  connectStore.setState({ connectError: null, connecting: false, passwordPrompt: null, progress: null, challenge: null, trackedSessionId: null });
  forgetPassword("host_1");
});
afterEach(() => vi.unstubAllGlobals());

const sentRequest = () => fake.calls.find((call) => call.command === "ssh_connect")?.args.request as Record<string, unknown>;

describe("connect flow", () => {
  it("asks for a password first, also when only blanks were typed", async () => {
    await connectHost(host());
    await connectHost(host(), "   ");
    expect(connectStore.getState().passwordPrompt).toMatchObject({ host: { id: "host_1" }, target: null });
    expect(fake.calls).toEqual([]);
  });

  it("sends and caches the password exactly as typed, then touches the host and closes the progress", async () => {
    await connectHost(host(), "  pass word ");
    expect(sentRequest()).toEqual({
      hostId: "host_1",
      hostLabel: "web-02",
      address: "127.0.0.1",
      port: 2222,
      username: "harbrektest",
      authMethod: "password",
      cols: 80,
      rows: 24,
      password: "  pass word ",
    });
    expect(cachedPassword("host_1")).toBe("  pass word ");
    expect(fake.calls.map((call) => call.command)).toEqual(["ssh_connect", "hosts_touch"]);
    expect(connectStore.getState()).toMatchObject({ progress: null, connecting: false, passwordPrompt: null });
  });

  it("a key host sends its saved key and no password", async () => {
    await connectHost(host({ authMethod: "key" }));
    expect(sentRequest()).toMatchObject({ authMethod: "key", privateKey: "key_1" });
    expect(sentRequest()).not.toHaveProperty("password");
  });

  it("follows the connect's own session events, and a failure keeps the first error", async () => {
    let fail!: (reason: unknown) => void;
    connect = () => new Promise((_resolve, reject) => (fail = reject));
    const running = connectHost(host({ authMethod: "key" }));
    onStatusEvent({ sessionId: "s-new", status: "connecting" });
    onHostKeyEvent({ sessionId: "s-new", address: "127.0.0.1", port: 2222, algorithm: "ED25519", keyType: "ssh-ed25519", fingerprint: "SHA256:x" });
    expect(connectStore.getState().challenge).toMatchObject({ sessionId: "s-new", conflict: false });
    onStatusEvent({ sessionId: "s-other", status: "authenticating" });
    expect(connectStore.getState().progress?.status).toBe("connecting");
    onStatusEvent({ sessionId: "s-new", status: "authenticating" });
    onErrorEvent({ sessionId: "s-new", message: "Key authentication failed." });
    onStatusEvent({ sessionId: "s-new", status: "failed", reason: "authentication" });
    fail({ code: "CONFLICT", message: "Key authentication failed." });
    await running;
    expect(connectStore.getState()).toMatchObject({
      connecting: false,
      connectError: { message: "Key authentication failed.", hostId: "host_1", sessionId: "s-new" },
      progress: { status: "failed", error: "Key authentication failed.", reached: "authenticating" },
    });
  });

  it("a failed status without an error message reads Connection failed.", async () => {
    let fail!: (reason: unknown) => void;
    connect = () => new Promise((_resolve, reject) => (fail = reject));
    const running = connectHost(host({ authMethod: "key" }));
    onStatusEvent({ sessionId: "s-new", status: "failed", reason: "network" });
    expect(connectStore.getState().progress).toMatchObject({ status: "failed", error: "Connection failed." });
    fail({ code: "CONFLICT", message: "Could not connect to the remote host." });
    await running;
    expect(connectStore.getState().progress?.error).toBe("Connection failed.");
  });

  it("answers a rejected challenge and clears it; a failed reject is reported", async () => {
    const challenge = { sessionId: "s-1", address: "h", port: 22, algorithm: "ED25519", keyType: "ssh-ed25519", fingerprint: "f", alreadyKnown: true, conflict: true };
    connectStore.setState({ challenge });
    fake = installFakeBridge(() => Promise.reject({ code: "NOT_FOUND", message: "" }));
    await rejectHostKey(challenge);
    expect(fake.calls).toEqual([{ command: "ssh_reject_host_key", args: { sessionId: "s-1" } }]);
    // An error of no host: it shows on whichever tab is active.
    expect(connectStore.getState()).toMatchObject({ challenge: null, connectError: { message: "The host key action failed.", hostId: null } });
  });
});

describe("reconnecting a dropped session", () => {
  // One tab whose pane holds the dropped session "ssh-1" of the host, connected with `password`.
  const dropped = async (fields: Partial<Host>, password: string | null) => {
    let next = 0;
    connect = () => Promise.resolve({ id: `ssh-${++next}`, hostId: "host_1", hostLabel: "web-02", status: "connected" });
    await tabStore.getState().openSshTab(connectRequestFor(host(fields), password));
    tabStore.getState().applyStatus("ssh-1", "disconnected", "network");
    fake.calls.length = 0;
    const [tab] = tabStore.getState().tabs;
    return { tabId: tab.id, paneId: tab.focusedPaneId };
  };
  const pane = () => {
    const [tab] = tabStore.getState().tabs;
    return tab.panes[tab.focusedPaneId];
  };

  it.each<[string, Partial<Host>, Host[] | null, boolean]>([
    ["a password host asks for its password", {}, null, true],
    ["a key host reconnects at once", { authMethod: "key" }, null, false],
    ["a password host no longer saved reconnects as before", {}, [], false],
  ])("%s", async (_name, fields, hosts, asks) => {
    const target = await dropped(fields, fields.authMethod === "key" ? null : "pw");
    if (hosts !== null) hostStore.setState({ hosts });
    expect(askPasswordToReconnect("ssh-1")).toBe(asks);
    await Promise.resolve();
    expect(connectStore.getState().passwordPrompt).toEqual(asks ? { host: host(fields), target } : null);
    expect(fake.calls).toEqual([]);
  });

  it("the prompt's password reconnects the pane in place, sent but never kept", async () => {
    const target = await dropped({}, "pw");
    askPasswordToReconnect("ssh-1");
    await connectHost(connectStore.getState().passwordPrompt!.host, "typed pw", target);
    expect(sentRequest()).toMatchObject({ hostId: "host_1", authMethod: "password", password: "typed pw" });
    const state = tabStore.getState();
    expect(state.tabs).toHaveLength(1);
    expect([pane().paneId, pane().sessionId, pane().status, state.activeSessionId]).toEqual([target.paneId, "ssh-2", "connected", "ssh-2"]);
    expect(pane().cachedRequest).not.toHaveProperty("password");
    expect(Object.keys(state.sessions)).toEqual(["ssh-2"]);
    expect(cachedPassword("host_1")).toBe("typed pw");
    expect(connectStore.getState()).toMatchObject({ passwordPrompt: null, progress: null, connecting: false });
  });

  it("a refused password fails the pane and shows the refusal", async () => {
    const target = await dropped({}, "pw");
    connect = () => Promise.reject({ code: "CONFLICT", message: "Authentication failed." });
    await connectHost(host(), "wrong", target);
    expect(sentRequest()).toMatchObject({ password: "wrong" });
    expect([tabStore.getState().tabs.length, pane().sessionId, pane().status]).toEqual([1, "ssh-1", "failed"]);
    expect(connectStore.getState()).toMatchObject({
      connectError: { message: "Authentication failed.", hostId: "host_1" },
      progress: { status: "failed", error: "Authentication failed." },
    });
  });

  it("a sidebar click on the host sends the typed password to the dropped tab's reconnect", async () => {
    await dropped({}, "pw");
    await connectHost(host(), "again");
    expect(sentRequest()).toMatchObject({ password: "again" });
    expect([tabStore.getState().tabs.length, pane().sessionId, pane().status]).toEqual([1, "ssh-2", "connected"]);
    expect(pane().cachedRequest).not.toHaveProperty("password");
  });
});

describe("the step a failed connect marks", () => {
  // What the backend sends for one connect before its command rejects: each case's steps reached,
  // whether its server key was challenged and how that ended, in the order the events come.
  type Challenge = "none" | "accepted" | "rejected" | "unanswered";
  const challengeOf = { sessionId: "s-new", address: "127.0.0.1", port: 2222, algorithm: "ED25519", keyType: "ssh-ed25519", fingerprint: "SHA256:x" };

  it.each<[string, Challenge, string[], string, string[]]>([
    ["closed port", "none", [], "Could not connect to 127.0.0.1: Connection refused", ["error", "pending", "pending", "pending"]],
    ["silent server", "none", [], "Connection to 127.0.0.1 timed out.", ["error", "pending", "pending", "pending"]],
    ["server key rejected", "rejected", [], "Could not connect to 127.0.0.1: the server key was not accepted", ["done", "error", "pending", "pending"]],
    ["challenge left unanswered", "unanswered", [], "Could not connect to 127.0.0.1: the server key was not accepted", ["done", "error", "pending", "pending"]],
    ["wrong password after trust", "accepted", ["authenticating"], "Authentication failed.", ["done", "done", "error", "pending"]],
    ["key refused, server key known", "none", ["authenticating"], "Key authentication failed.", ["done", "done", "error", "pending"]],
    ["shell refused after trust", "accepted", ["authenticating", "opening_pty"], "The remote host did not provide an interactive shell.", ["done", "done", "done", "error"]],
    ["shell refused, server key known", "none", ["authenticating", "opening_pty"], "The remote host refused the channel.", ["done", "done", "done", "error"]],
  ])("%s", async (_name, challenge, reached, message, expected) => {
    let fail!: (reason: unknown) => void;
    connect = () => new Promise((_resolve, reject) => (fail = reject));
    fake = installFakeBridge((command, args) => (command === "ssh_connect" ? connect(args) : Promise.resolve(null)));
    const running = connectHost(host({ authMethod: "key" }));
    onStatusEvent({ sessionId: "s-new", status: "connecting" });
    if (challenge !== "none") {
      onHostKeyEvent(challengeOf);
      const shown = connectStore.getState().challenge!;
      if (challenge === "accepted") await acceptHostKey(shown);
      if (challenge === "rejected") await rejectHostKey(shown);
    }
    for (const status of reached) onStatusEvent({ sessionId: "s-new", status });
    onErrorEvent({ sessionId: "s-new", message });
    onStatusEvent({ sessionId: "s-new", status: "failed", reason: "network" });
    fail({ code: "CONFLICT", message });
    await running;
    const state = connectStore.getState();
    expect(state.progress).toMatchObject({ status: "failed", error: message });
    expect(Object.values(stepStates(state.progress!, awaitingHostKey(state)))).toEqual(expected);
  });
});
