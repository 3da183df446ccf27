// The settings store: what it sends and how it records failures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppCommandError } from "../bridge";
import { installFakeBridge } from "../test/fake_bridge";
import { DEFAULT_SETTINGS, settingsStore } from "./settings_store";

beforeEach(() => settingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, status: "idle", error: null }));
afterEach(() => vi.unstubAllGlobals());

describe("settings store", () => {
  it("never sends telemetry true and keeps the backend's answer", async () => {
    const fake = installFakeBridge((_command, args) => Promise.resolve({ id: "default", ...(args.input as object), fontSize: 16 }));
    const saved = await settingsStore.getState().update({ ...DEFAULT_SETTINGS, telemetry: true });
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].command).toBe("settings_update");
    expect((fake.calls[0].args.input as { telemetry: boolean }).telemetry).toBe(false);
    expect(saved.fontSize).toBe(16);
    expect(settingsStore.getState()).toMatchObject({ status: "ready", settings: { fontSize: 16 } });
  });

  it("a failed save leaves the store as it was and reaches the caller", async () => {
    installFakeBridge(() => Promise.reject({ code: "VALIDATION", message: "Font size must be between 8 and 32." }));
    await expect(settingsStore.getState().update({ ...DEFAULT_SETTINGS, fontSize: 5 })).rejects.toThrow(
      new AppCommandError("Font size must be between 8 and 32.", "VALIDATION"),
    );
    expect(settingsStore.getState()).toMatchObject({ status: "idle", settings: { fontSize: 14 } });
  });

  it("a failed load keeps the initial values and records the message", async () => {
    installFakeBridge(() => Promise.reject({ code: "DATABASE", message: "" }));
    await settingsStore.getState().refresh();
    expect(settingsStore.getState()).toMatchObject({ status: "error", error: "A settings command failed.", settings: DEFAULT_SETTINGS });
  });
});
