// The shell's open dialog as the page calls it: the options it sends and what a cancel answers.
import { afterEach, describe, expect, it, vi } from "vitest";
import { dialogOpen } from "./plugins";

afterEach(() => vi.unstubAllGlobals());

function stubPlugin(answer: unknown) {
  const plugin = vi.fn(() => Promise.resolve(answer));
  vi.stubGlobal("window", { __HARBREK_BRIDGE__: { plugin } });
  return plugin;
}

describe("dialogOpen", () => {
  it("asks the dialog plugin for one folder and answers its path", async () => {
    const plugin = stubPlugin("/home/me/api");
    await expect(dialogOpen({ directory: true, multiple: false })).resolves.toBe("/home/me/api");
    expect(plugin).toHaveBeenCalledWith("dialog", "open", { directory: true, multiple: false });
  });

  it("answers null when the user cancels", async () => {
    stubPlugin(null);
    await expect(dialogOpen({ directory: true, multiple: false })).resolves.toBeNull();
  });

  it("passes a refusal of the shell on as the command error", async () => {
    vi.stubGlobal("window", { __HARBREK_BRIDGE__: { plugin: () => Promise.reject({ code: "SETUP", message: "No window to show the dialog over." }) } });
    await expect(dialogOpen({ directory: true, multiple: false })).rejects.toMatchObject({ name: "AppCommandError", message: "No window to show the dialog over." });
  });
});
