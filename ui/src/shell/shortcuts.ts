// The page-wide keyboard shortcuts: their table, how a key press matches one, and their labels.

export type ShortcutId =
  | "command-palette"
  | "quick-command"
  | "new-tab"
  | "close-tab"
  | "next-tab"
  | "prev-tab"
  | "split-vertical"
  | "split-horizontal"
  | "new-host"
  | "snippets"
  | "settings"
  | "toggle-sidebar"
  | "toggle-theme"
  | "reconnect";

export interface Shortcut {
  id: ShortcutId;
  label: string;
  // Windows and Linux combination; matching uses it on every platform.
  keys: string;
  appleKeys: string;
  worksInTextFields: boolean;
}

// The palette shortcuts come first: they are tested before the others.
export const SHORTCUTS: readonly Shortcut[] = [
  { id: "command-palette", label: "Command palette", keys: "Ctrl+K", appleKeys: "⌘K", worksInTextFields: true },
  { id: "quick-command", label: "Quick command", keys: "Ctrl+Shift+K", appleKeys: "⌘⇧K", worksInTextFields: true },
  { id: "new-tab", label: "New local terminal", keys: "Ctrl+T", appleKeys: "⌘T", worksInTextFields: false },
  { id: "close-tab", label: "Close tab", keys: "Ctrl+W", appleKeys: "⌘W", worksInTextFields: false },
  { id: "next-tab", label: "Next tab", keys: "Ctrl+Tab", appleKeys: "⌃Tab", worksInTextFields: false },
  { id: "prev-tab", label: "Previous tab", keys: "Ctrl+Shift+Tab", appleKeys: "⌃⇧Tab", worksInTextFields: false },
  { id: "split-vertical", label: "Split vertical", keys: "Ctrl+\\", appleKeys: "⌘\\", worksInTextFields: false },
  { id: "split-horizontal", label: "Split horizontal", keys: "Ctrl+Shift+\\", appleKeys: "⌘⇧\\", worksInTextFields: false },
  { id: "new-host", label: "New host", keys: "Ctrl+N", appleKeys: "⌘N", worksInTextFields: false },
  { id: "snippets", label: "Snippet manager", keys: "Ctrl+Shift+S", appleKeys: "⌘⇧S", worksInTextFields: false },
  { id: "settings", label: "Settings", keys: "Ctrl+,", appleKeys: "⌘,", worksInTextFields: false },
  { id: "toggle-sidebar", label: "Toggle sidebar", keys: "Ctrl+B", appleKeys: "⌘B", worksInTextFields: false },
  { id: "toggle-theme", label: "Toggle theme", keys: "Ctrl+Shift+L", appleKeys: "⌘⇧L", worksInTextFields: false },
  { id: "reconnect", label: "Reconnect", keys: "Ctrl+Shift+R", appleKeys: "⌘⇧R", worksInTextFields: false },
];

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// Physical keys of the named non-letters: with Shift held, "\\" arrives as "|" on many layouts.
const KEY_CODES: Readonly<Record<string, string>> = { Tab: "Tab", ",": "Comma", "\\": "Backslash" };

// Ctrl or Meta must be held; Shift and Alt exactly when the combination names them; the key is
// Tab, "," or "\\" as that key, a letter regardless of case.
export function matchesShortcut(press: KeyPress, keys: string): boolean {
  const parts = keys.split("+");
  const key = parts.at(-1) ?? "";
  const modifiers = new Set(parts.slice(0, -1));
  if (!press.ctrlKey && !press.metaKey) return false;
  if (press.shiftKey !== modifiers.has("Shift") || press.altKey !== modifiers.has("Alt")) return false;
  const code = KEY_CODES[key];
  if (code !== undefined) return press.key === key || press.code === code;
  return press.key.toLowerCase() === key.toLowerCase();
}

// The shortcut a press triggers among those the page currently acts on, or undefined. A press in
// a text field (the terminal's input included) only triggers the shortcuts that work there.
export function findShortcut(
  press: KeyPress,
  inTextField: boolean,
  handled: (id: ShortcutId) => boolean,
): Shortcut | undefined {
  return SHORTCUTS.find(
    (shortcut) =>
      handled(shortcut.id) && (!inTextField || shortcut.worksInTextFields) && matchesShortcut(press, shortcut.keys),
  );
}

export function isTextField(target: EventTarget | null): boolean {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

export function isApplePlatform(platform: string): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

export function shortcutLabel(id: ShortcutId, apple: boolean): string {
  const shortcut = SHORTCUTS.find((entry) => entry.id === id);
  if (shortcut === undefined) return "";
  return apple ? shortcut.appleKeys : shortcut.keys;
}
