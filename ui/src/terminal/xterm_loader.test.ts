// The terminal widget's modules are fetched on first use, once for every pane after it, and again
// only after a failed fetch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let xtermFails = false;

beforeEach(() => {
  vi.resetModules();
  vi.doMock("@xterm/xterm", () => {
    if (xtermFails) throw new Error("offline");
    return { Terminal: class {} };
  });
  vi.doMock("@xterm/addon-fit", () => ({ FitAddon: class {} }));
  vi.doMock("@xterm/addon-web-links", () => ({ WebLinksAddon: class {} }));
});
afterEach(() => {
  xtermFails = false;
});

describe("terminal module loader", () => {
  it("fetches nothing before the first pane, then once for every pane", async () => {
    const { loadXterm, xtermFetchCount } = await import("./xterm_loader");
    expect(xtermFetchCount()).toBe(0);
    const [first, second] = await Promise.all([loadXterm(), loadXterm()]);
    const third = await loadXterm();
    expect(xtermFetchCount()).toBe(1);
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(Object.keys(first)).toEqual(["Terminal", "FitAddon", "WebLinksAddon"]);
  });

  it("a failed fetch is tried again by the next pane", async () => {
    xtermFails = true;
    const { loadXterm, xtermFetchCount } = await import("./xterm_loader");
    await expect(loadXterm()).rejects.toThrow();
    expect(xtermFetchCount()).toBe(1);
    vi.resetModules();
    xtermFails = false;
    await expect(loadXterm()).resolves.toHaveProperty("Terminal");
    expect(xtermFetchCount()).toBe(2);
  });
});
