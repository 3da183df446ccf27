// The update rules: the check's outcomes, the download's progress with and without a known length,
// the banner's text, and when the automatic check runs.
import { describe, expect, it } from "vitest";
import type { UpdateProgressEvent, UpdateRelease } from "../bridge/plugins";
import {
  DESKTOP_ONLY_MESSAGE,
  type Updater,
  bannerText,
  checkForUpdate,
  followAutoUpdate,
  installUpdate,
} from "./update_flow";

const RELEASE: UpdateRelease = { version: "1.2.1", currentVersion: "1.2.0", notes: "Fixes", date: null };

function updater(options: {
  inShell?: boolean;
  check?: () => Promise<UpdateRelease | null>;
  events?: UpdateProgressEvent[];
  install?: () => Promise<void>;
}): Updater & { downloads: number } {
  const fake = {
    downloads: 0,
    inShell: () => options.inShell ?? true,
    check: options.check ?? (() => Promise.resolve(RELEASE)),
    async downloadAndInstall(onProgress: (event: UpdateProgressEvent) => void) {
      fake.downloads += 1;
      for (const event of options.events ?? []) onProgress(event);
      await (options.install ?? (() => Promise.resolve()))();
    },
  };
  return fake;
}

describe("checking for an update", () => {
  it.each([
    { name: "outside the shell", fake: updater({ inShell: false }), expected: { status: "error", error: DESKTOP_ONLY_MESSAGE } },
    { name: "no release", fake: updater({ check: () => Promise.resolve(null) }), expected: { status: "up-to-date" } },
    {
      name: "a release",
      fake: updater({}),
      expected: { status: "available", version: "1.2.1", currentVersion: "1.2.0", notes: "Fixes" },
    },
    {
      name: "a failure",
      fake: updater({ check: () => Promise.reject(new Error("Could not reach the update server.")) }),
      expected: { status: "error", error: "Could not reach the update server." },
    },
  ])("$name", async ({ fake, expected }) => {
    expect(await checkForUpdate(fake)).toStrictEqual(expected);
  });
});

describe("downloading and installing", () => {
  const started = (contentLength: number | null): UpdateProgressEvent => ({ event: "Started", data: { contentLength } });
  const chunk = (chunkLength: number): UpdateProgressEvent => ({ event: "Progress", data: { chunkLength } });
  const finished: UpdateProgressEvent = { event: "Finished" };

  it.each([
    { name: "a known length", events: [started(200), chunk(50), chunk(100), chunk(100), finished], reports: [0, 0.25, 0.75, 1, 1] },
    // Nothing to show a share of until the package is in: no 0% either.
    { name: "no length", events: [started(null), chunk(50), chunk(100), finished], reports: [null] },
    { name: "a length of zero", events: [started(0), chunk(50), finished], reports: [null] },
  ])("reports progress with $name, then is ready", async ({ events, reports }) => {
    const seen: (number | null)[] = [];
    const state = await installUpdate(updater({ events }), (progress) => seen.push(progress));
    expect(seen).toStrictEqual(reports);
    expect(state).toStrictEqual({ status: "ready", version: "1.2.1", currentVersion: "1.2.0" });
  });

  it("checks again first and downloads nothing when the program is up to date", async () => {
    const fake = updater({ check: () => Promise.resolve(null) });
    expect(await installUpdate(fake)).toStrictEqual({ status: "up-to-date" });
    expect(fake.downloads).toBe(0);
  });

  it("answers the updater's refusal as the error", async () => {
    const fake = updater({ install: () => Promise.reject(new Error("The update's signature does not match.")) });
    expect(await installUpdate(fake)).toStrictEqual({ status: "error", error: "The update's signature does not match." });
  });

  it("outside the shell nothing is asked", async () => {
    const fake = updater({ inShell: false, check: () => Promise.reject(new Error("asked")) });
    expect(await installUpdate(fake)).toStrictEqual({ status: "error", error: DESKTOP_ONLY_MESSAGE });
  });
});

describe("the banner's text", () => {
  it.each([
    { state: { status: "available", version: "1.2.1" }, text: "Update 1.2.1 available" },
    { state: { status: "downloading", version: "1.2.1", progress: null }, text: "Update 1.2.1 available" },
    { state: { status: "downloading", version: "1.2.1", progress: 0 }, text: "Update 1.2.1 available (0%)" },
    { state: { status: "downloading", version: "1.2.1", progress: 0.426 }, text: "Update 1.2.1 available (43%)" },
    { state: { status: "ready", version: "1.2.1" }, text: "Update ready — restart to finish." },
  ] as const)("$text", ({ state, text }) => {
    expect(bannerText(state)).toBe(text);
  });
});

describe("the automatic check", () => {
  // A settings source whose values the test sets, and what the check saw.
  function follow(settled: boolean, autoUpdate: boolean) {
    let value = { settled, autoUpdate };
    const listeners = new Set<() => void>();
    const calls: string[] = [];
    followAutoUpdate(
      { read: () => value, subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)) },
      () => calls.push("check"),
      () => calls.push("stop"),
    );
    const set = (change: Partial<typeof value>) => {
      value = { ...value, ...change };
      for (const listener of listeners) listener();
    };
    return { calls, set };
  }

  it("checks once the stored settings are known, not before and not again for the same value", () => {
    const { calls, set } = follow(false, true);
    expect(calls).toStrictEqual([]);
    set({ settled: true });
    set({ settled: true });
    expect(calls).toStrictEqual(["check"]);
  });

  it("stays quiet with the switch off, checks when it is turned on and stops when it goes off", () => {
    const { calls, set } = follow(true, false);
    expect(calls).toStrictEqual(["stop"]);
    set({ autoUpdate: true });
    set({ autoUpdate: false });
    expect(calls).toStrictEqual(["stop", "check", "stop"]);
  });
});
