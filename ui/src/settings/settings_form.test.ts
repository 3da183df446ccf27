// The settings dialog's font choice, number fields and the record it saves.
import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../stores/settings_store";
import { terminalFontStack } from "../terminal/terminal_font";
import { CUSTOM_FONT_ID, FONT_PRESETS, fontOptionFor, fontOptionLabel, numberOr, settingsToSave } from "./settings_form";

describe("settings form", () => {
  it("opens a stored family on its preset, any other family as a custom font", () => {
    const cases: [string, string][] = [
      ["Fira Code", "fira-code"],
      ["  Fira Code ", "fira-code"],
      ["ui-monospace", "ui-monospace"],
      ["Fira Code Retina", CUSTOM_FONT_ID],
      ["__custom__", CUSTOM_FONT_ID],
      ["", CUSTOM_FONT_ID],
    ];
    for (const [family, option] of cases) expect(fontOptionFor(family), family).toBe(option);
    expect(FONT_PRESETS.map(fontOptionLabel).slice(0, 3)).toEqual([
      "JetBrains Mono — Default",
      "Cascadia Code — Windows Terminal",
      "Cascadia Mono",
    ]);
    expect(fontOptionLabel(FONT_PRESETS.at(-1)!)).toBe("Custom font… — Any installed family name");
  });

  it("puts the fallback back for an empty, non-numeric or zero field, and keeps other values", () => {
    const cases: [string, number][] = [
      ["", 14],
      ["  ", 14],
      ["abc", 14],
      ["0", 14],
      ["5", 5],
      ["40", 40],
      ["-3", -3],
    ];
    for (const [typed, value] of cases) expect(numberOr(typed, 14), JSON.stringify(typed)).toBe(value);
  });

  it("saves blank optional texts as null, trims the others and never sends telemetry", () => {
    const saved = settingsToSave({ ...DEFAULT_SETTINGS, telemetry: true, defaultUser: "   ", localShell: " /bin/zsh " });
    expect(saved).toMatchObject({ telemetry: false, defaultUser: null, localShell: "/bin/zsh" });
    expect(settingsToSave({ ...DEFAULT_SETTINGS, defaultUser: " ops " }).defaultUser).toBe("ops");
  });

  it("builds the terminal font stack from the trimmed family", () => {
    expect(terminalFontStack(" Fira Code ")).toBe("Fira Code, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace");
    expect(terminalFontStack("  ")).toBe("JetBrains Mono, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace");
  });
});
