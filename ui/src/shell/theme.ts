// Theme preference, its resolution to an applied palette, and applying that palette to the page.

export type AppliedTheme = "dark" | "light" | "solarized-dark" | "one-dark";
export type ThemePreference = AppliedTheme | "system";

export interface TerminalPalette {
  background: string;
  foreground: string;
  // Null: the cursor takes the foreground colour.
  cursor: string | null;
  selection: string;
  // The 16 ANSI colours (black, red, green, yellow, blue, magenta, cyan, white, then the bright
  // ones), or none for the widget's own. Bold text is drawn in the bright colour.
  ansi?: readonly string[];
}

// Dark text colours for the light background: red to cyan, plain and bright, each at least 4.5:1
// against it, so output coloured for a dark terminal stays readable.
export const LIGHT_ANSI_COLOURS: readonly string[] = [
  "#1f2330", "#b42318", "#176f2c", "#8a6100", "#1d4ed8", "#a21caf", "#0b6472", "#5e6677",
  "#737c8e", "#c21f2c", "#1b7c35", "#9c5d00", "#2a5ee8", "#b0259f", "#0e7490", "#a0a8b8",
];

export const TERMINAL_PALETTES: Readonly<Record<AppliedTheme, TerminalPalette>> = {
  dark: { background: "#0b1220", foreground: "#ffffff", cursor: "#22d3ee", selection: "#164e63" },
  light: {
    background: "#f4f6fb",
    foreground: "#222634",
    cursor: "#0e7490",
    selection: "#d7dce8",
    ansi: LIGHT_ANSI_COLOURS,
  },
  "solarized-dark": { background: "#002b36", foreground: "#839496", cursor: null, selection: "#073642" },
  "one-dark": { background: "#282c34", foreground: "#abb2bf", cursor: null, selection: "#3e4451" },
};

// xterm's names of the 16 ANSI colours, in colour order.
const ANSI_COLOUR_NAMES = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
] as const;

export type WidgetColours = Partial<Record<"background" | "foreground" | "cursor" | "selectionBackground" | (typeof ANSI_COLOUR_NAMES)[number], string>>;

// The terminal widget's colours for a theme. A palette without ANSI colours names none, so the
// widget keeps (or, on a theme change, returns to) its own.
export function widgetColours(theme: AppliedTheme): WidgetColours {
  const palette = TERMINAL_PALETTES[theme];
  const colours: WidgetColours = {
    background: palette.background,
    foreground: palette.foreground,
    cursor: palette.cursor ?? palette.foreground,
    selectionBackground: palette.selection,
  };
  palette.ansi?.forEach((colour, index) => {
    const name = ANSI_COLOUR_NAMES[index];
    if (name !== undefined) colours[name] = colour;
  });
  return colours;
}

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
