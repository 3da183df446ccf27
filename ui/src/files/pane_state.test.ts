// A pane's reload plan (what it asks the backend, or why it asks nothing), endpoint choices, and the
// copy between panes against a fake bridge.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Host } from "../stores/host_store";
import { installFakeBridge } from "../test/fake_bridge";
import { savedHost } from "../test/saved_host";
import { forgetPassword, rememberPassword } from "../terminal/password_cache";
import { NOTHING_CHECKED, copyItems } from "./copy_items";
import { type PaneState, choose, localPane, planListing, sftpPane } from "./pane_state";

const host = (id: string, authMethod: Host["authMethod"]): Host =>
  savedHost({ id, label: id, username: "ann", authMethod, keyId: authMethod === "key" ? "key_1" : null });

const hosts = [host("pw", "password"), host("keyed", "key")];

afterEach(() => {
  forgetPassword("pw");
  vi.unstubAllGlobals();
});

describe("planListing", () => {
  const sftp = (hostId: string, password = ""): PaneState => ({ ...sftpPane(hostId), password });

  it.each<[string, PaneState, boolean, unknown]>([
    ["outside the desktop app nothing is asked", localPane(), false, { kind: "skip", changes: { entries: [], error: null } }],
    ["an FTP pane waits for Connect", choose(localPane(), { kind: "ftp" }), true, { kind: "skip", changes: { entries: [] } }],
    ["an unknown server", sftp("gone"), true, { kind: "skip", changes: { entries: [], truncated: false, selected: [], error: "Choose a saved server." } }],
    ["a password host without any password", sftp("pw", "  "), true, { kind: "skip", changes: { entries: [], truncated: false, selected: [], error: "Enter the SSH password, then refresh." } }],
    ["a key host needs no password", sftp("keyed"), true, { kind: "list", endpoint: { protocol: "sftp", path: "/", hostId: "keyed", password: null } }],
    ["this computer's home folder", localPane(), true, { kind: "list", endpoint: { protocol: "local", path: "" } }],
  ])("%s", (_name, pane, desktop, plan) => {
    expect(planListing(pane, hosts, desktop)).toEqual(plan);
  });

  it("uses the cached password, as it was typed, when the pane has none", () => {
    rememberPassword("pw", "open sesame ");
    expect(planListing(sftp("pw"), hosts, true)).toMatchObject({ kind: "list", endpoint: { password: "open sesame " } });
  });
});

describe("choose", () => {
  it("a host takes its cached password; after the cache forgets it the pane has none", () => {
    rememberPassword("pw", "secret");
    const pane = { ...localPane(), selected: ["/a"], error: "old", address: "ftp.local" };
    expect(choose(pane, { kind: "host", hostId: "pw" })).toMatchObject({ protocol: "sftp", path: "/", password: "secret", selected: [], error: null });
    forgetPassword("pw");
    expect(choose(pane, { kind: "host", hostId: "pw" }).password).toBe("");
    expect(choose(pane, { kind: "ftp" })).toMatchObject({ protocol: "ftp", path: "/", connected: false, address: "ftp.local" });
  });
});

describe("copyItems", () => {
  const entries = [
    { name: "a.txt", path: "/src/a.txt", kind: "file", size: 1 },
    { name: "docs", path: "/src/docs", kind: "directory", size: null },
  ];
  const source: PaneState = { ...localPane(), path: "/src", entries, selected: ["/src/docs"] };
  const destination: PaneState = { ...sftpPane("keyed"), path: "/srv" };

  it("refuses an empty selection without asking the backend", async () => {
    const fake = installFakeBridge();
    expect(await copyItems({ ...source, selected: [] }, destination)).toEqual({ ok: false, error: NOTHING_CHECKED });
    expect(fake.calls).toEqual([]);
  });

  it("sends the checked items between the two endpoints and reports the counts", async () => {
    const fake = installFakeBridge(() => Promise.resolve({ files: 3, directories: 2, skipped: 0 }));
    expect(await copyItems(source, destination)).toEqual({ ok: true, message: "Copied 3 files and 2 folders." });
    expect(fake.calls).toEqual([
      {
        command: "files_transfer",
        args: {
          request: {
            source: { protocol: "local", path: "/src" },
            items: [{ path: "/src/docs", name: "docs", kind: "directory" }],
            destination: { protocol: "sftp", path: "/srv", hostId: "keyed", password: null },
          },
        },
      },
    ]);
  });

  it("shows the backend's message, else its own", async () => {
    installFakeBridge(() => Promise.reject({ code: "VALIDATION", message: "Cannot copy a folder into itself. Open a different destination folder." }));
    expect(await copyItems(source, destination)).toEqual({ ok: false, error: "Cannot copy a folder into itself. Open a different destination folder." });
    installFakeBridge(() => Promise.reject({ code: "SETUP", message: "" }));
    expect(await copyItems(source, destination)).toEqual({ ok: false, error: "The copy failed." });
  });
});
