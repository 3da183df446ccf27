// Theme preference resolution and the terminal widget's colours.
import { describe, expect, it } from "vitest";
import { type AppliedTheme, TERMINAL_PALETTES, followsSystem, resolveTheme, widgetColours } from "./theme";

// WCAG 2 relative luminance and contrast ratio of "#rrggbb" colours.
function luminance(hex: string): number {
  const channel = (offset: number) => {
    const value = Number.parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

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

describe("terminal widget colours", () => {
  it("computes contrast the WCAG way", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#ffffff", "#ffffff")).toBe(1);
    // xterm's own bright green, which the light theme replaced: far too pale on its background.
    expect(contrast("#8ae234", "#f4f6fb")).toBeLessThan(1.6);
  });

  it("gives the light terminal 16 ANSI colours with red to cyan readable on its background, plain and bold", () => {
    const colours = widgetColours("light");
    expect(colours.background).toBe("#f4f6fb");
    // Bold text takes the bright colour, so both rows count.
    const rows: [number, keyof typeof colours][] = [
      [1, "red"], [2, "green"], [3, "yellow"], [4, "blue"], [5, "magenta"], [6, "cyan"],
      [9, "brightRed"], [10, "brightGreen"], [11, "brightYellow"], [12, "brightBlue"], [13, "brightMagenta"], [14, "brightCyan"],
    ];
    for (const [index, name] of rows) {
      const colour = colours[name];
      expect(colour, name).toBe(TERMINAL_PALETTES.light.ansi?.[index]);
      expect(contrast(colour ?? "", "#f4f6fb"), `${index} ${name} ${colour}`).toBeGreaterThanOrEqual(4.5);
    }
    const all = TERMINAL_PALETTES.light.ansi ?? [];
    expect(all).toHaveLength(16);
    for (const colour of all) expect(colour).toMatch(/^#[0-9a-f]{6}$/);
    expect(new Set(all).size).toBe(16);
  });

  it("leaves the other themes with the widget's own ANSI colours", () => {
    const others: [AppliedTheme, object][] = [
      ["dark", { background: "#0b1220", foreground: "#ffffff", cursor: "#22d3ee", selectionBackground: "#164e63" }],
      ["solarized-dark", { background: "#002b36", foreground: "#839496", cursor: "#839496", selectionBackground: "#073642" }],
      ["one-dark", { background: "#282c34", foreground: "#abb2bf", cursor: "#abb2bf", selectionBackground: "#3e4451" }],
    ];
    for (const [theme, colours] of others) expect(widgetColours(theme), theme).toEqual(colours);
  });
});
