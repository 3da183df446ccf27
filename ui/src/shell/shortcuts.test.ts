// Matching key presses against the shortcut table.
import { describe, expect, it } from "vitest";
import { type KeyPress, SHORTCUTS, findShortcut, isApplePlatform, shortcutLabel } from "./shortcuts";

const press = (key: string, fields: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: true,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...fields,
});

const all = () => true;

describe("keyboard shortcuts", () => {
  it("finds the shortcut of each press", () => {
    const cases: [string, KeyPress, string | undefined][] = [
      ["Ctrl+T", press("t"), "new-tab"],
      ["Meta+T", press("t", { ctrlKey: false, metaKey: true }), "new-tab"],
      ["Ctrl+Shift+T (caps)", press("T", { shiftKey: true }), undefined],
      ["T alone", press("t", { ctrlKey: false }), undefined],
      ["Ctrl+Alt+T", press("t", { altKey: true }), undefined],
      ["Ctrl+W", press("w"), "close-tab"],
      ["Ctrl+Tab", press("Tab"), "next-tab"],
      ["Ctrl+Shift+Tab", press("Tab", { shiftKey: true }), "prev-tab"],
      ["Ctrl+,", press(","), "settings"],
      ["Ctrl+\\", press("\\"), "split-vertical"],
      ["Ctrl+Shift+\\ arriving as |", press("|", { shiftKey: true, code: "Backslash" }), "split-horizontal"],
      ["Ctrl+Shift+L", press("L", { shiftKey: true }), "toggle-theme"],
      ["Ctrl+L", press("l"), undefined],
      ["Ctrl+K", press("k"), "command-palette"],
      ["Ctrl+Shift+K", press("K", { shiftKey: true }), "quick-command"],
    ];
    for (const [name, given, id] of cases) expect(findShortcut(given, false, all)?.id, name).toBe(id);
  });

  it("in a text field, the terminal's included, only the palette shortcuts act", () => {
    expect(findShortcut(press("t"), true, all)).toBeUndefined();
    expect(findShortcut(press(","), true, all)).toBeUndefined();
    expect(findShortcut(press("k"), true, all)?.id).toBe("command-palette");
  });

  it("ignores shortcuts the page does not act on yet", () => {
    expect(findShortcut(press("k"), false, (id) => id !== "command-palette")).toBeUndefined();
    expect(findShortcut(press("t"), false, (id) => id === "new-tab")?.id).toBe("new-tab");
  });

  it("has no two combinations that overlap, and labels by platform", () => {
    expect(new Set(SHORTCUTS.map((shortcut) => shortcut.keys.toLowerCase())).size).toBe(SHORTCUTS.length);
    expect([isApplePlatform("MacIntel"), isApplePlatform("iPad"), isApplePlatform("Linux x86_64")]).toEqual([true, true, false]);
    expect([shortcutLabel("settings", false), shortcutLabel("settings", true)]).toEqual(["Ctrl+,", "⌘,"]);
  });
});
