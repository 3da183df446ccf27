// Theme preference resolution.
import { describe, expect, it } from "vitest";
import { followsSystem, resolveTheme } from "./theme";

describe("theme resolution", () => {
  it("keeps a palette name and resolves anything else by the system scheme", () => {
    const cases: [unknown, boolean, string][] = [
      ["one-dark", true, "one-dark"],
      ["solarized-dark", true, "solarized-dark"],
      ["light", false, "light"],
      ["dark", true, "dark"],
      ["system", true, "light"],
      ["system", false, "dark"],
      ["neon", true, "light"],
      [null, false, "dark"],
    ];
    for (const [preference, prefersLight, applied] of cases) {
      expect(resolveTheme(preference, prefersLight), `${String(preference)} / ${prefersLight}`).toBe(applied);
    }
    expect([followsSystem("system"), followsSystem("neon"), followsSystem("one-dark")]).toEqual([true, true, false]);
  });
});
