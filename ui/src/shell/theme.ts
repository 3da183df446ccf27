// Theme preference, its resolution to an applied palette, and applying that palette to the page.

export type AppliedTheme = "dark" | "light" | "solarized-dark" | "one-dark";
export type ThemePreference = AppliedTheme | "system";

export interface TerminalPalette {
  background: string;
  foreground: string;
  // Null: the cursor takes the foreground colour.
  cursor: string | null;
  selection: string;
}

export const TERMINAL_PALETTES: Readonly<Record<AppliedTheme, TerminalPalette>> = {
  dark: { background: "#0b1220", foreground: "#ffffff", cursor: "#22d3ee", selection: "#164e63" },
  light: { background: "#f4f6fb", foreground: "#222634", cursor: "#0e7490", selection: "#d7dce8" },
  "solarized-dark": { background: "#002b36", foreground: "#839496", cursor: null, selection: "#073642" },
  "one-dark": { background: "#282c34", foreground: "#abb2bf", cursor: null, selection: "#3e4451" },
};

const APPLIED_THEMES: ReadonlySet<string> = new Set(["dark", "light", "solarized-dark", "one-dark"]);

export const LIGHT_SCHEME_QUERY = "(prefers-color-scheme: light)";

// "system", and any value that names no palette, follows the operating system's scheme.
export function resolveTheme(preference: unknown, systemPrefersLight: boolean): AppliedTheme {
  if (typeof preference === "string" && APPLIED_THEMES.has(preference)) return preference as AppliedTheme;
  return systemPrefersLight ? "light" : "dark";
}

export function followsSystem(preference: unknown): boolean {
  return !(typeof preference === "string" && APPLIED_THEMES.has(preference));
}

export function systemPrefersLight(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(LIGHT_SCHEME_QUERY).matches;
}

export function applyTheme(theme: AppliedTheme): void {
  const root = document.documentElement;
  const palette = TERMINAL_PALETTES[theme];
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme === "light" ? "light" : "dark";
  root.style.setProperty("--terminal-background", palette.background);
  root.style.setProperty("--terminal-foreground", palette.foreground);
}
