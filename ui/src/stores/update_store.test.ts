// The update banner over the shell's updater plugin: the found update's notice, a late answer after
// the switch went off, and the download's progress arriving on the event the page named.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake_bridge";
import { IDLE } from "../shell/update_flow";
import { noticeStore } from "./notice_store";
import { updateStore } from "./update_store";

const RELEASE = { version: "1.2.1", currentVersion: "1.2.0", notes: null, date: null };

// A plugin answer the test settles.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

beforeEach(() => {
  vi.useFakeTimers();
  updateStore.setState({ update: IDLE, restarting: false });
  noticeStore.setState({ notices: [] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("update banner", () => {
  it("a found update shows the banner and the notice", async () => {
    const fake = installFakeBridge();
    fake.bridge.plugin = (plugin, command) => Promise.resolve(plugin === "updater" && command === "check" ? RELEASE : null);
    await updateStore.getState().check();
    expect(updateStore.getState().update).toMatchObject({ status: "available", version: "1.2.1" });
    expect(noticeStore.getState().notices).toMatchObject([
      { title: "Update 1.2.1 available", description: "Install from Settings or the banner below.", tone: "info" },
    ]);
  });

  it("drops the answer of a check that was stopped", async () => {
    const fake = installFakeBridge();
    const answer = deferred<unknown>();
    fake.bridge.plugin = () => answer.promise;
    const checking = updateStore.getState().check();
    expect(updateStore.getState().update.status).toBe("checking");
    updateStore.getState().stop();
    answer.resolve(RELEASE);
    await checking;
    expect(updateStore.getState().update).toStrictEqual(IDLE);
    expect(noticeStore.getState().notices).toStrictEqual([]);
  });

  it("follows the download's reports on the event it names, and is ready after", async () => {
    const fake = installFakeBridge();
    const installed = deferred<unknown>();
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    fake.bridge.plugin = (_plugin, command, args) => {
      calls.push({ command, args });
      return command === "check" ? Promise.resolve(RELEASE) : installed.promise;
    };
    updateStore.setState({ update: { status: "available", version: "1.2.1", currentVersion: "1.2.0" } });
    const installing = updateStore.getState().install();
    await vi.waitFor(() => expect(calls.map((call) => call.command)).toStrictEqual(["check", "download_and_install"]));

    const event = calls[1].args.progressEvent as string;
    fake.emit(event, { event: "Started", data: { contentLength: 1000 } });
    fake.emit(event, { event: "Progress", data: { chunkLength: 420 } });
    expect(updateStore.getState().update).toMatchObject({ status: "downloading", progress: 0.42 });

    installed.resolve(null);
    await installing;
    expect(updateStore.getState().update).toStrictEqual({ status: "ready", version: "1.2.1", currentVersion: "1.2.0" });
    // The reports are no longer listened to.
    expect([...fake.listeners.values()].filter((listener) => listener.event === event)).toStrictEqual([]);
  });
});
