// The font stack of terminals and of the settings preview.

export const DEFAULT_TERMINAL_FONT = "JetBrains Mono";

export function terminalFontStack(family: string): string {
  const trimmed = family.trim();
  return `${trimmed === "" ? DEFAULT_TERMINAL_FONT : trimmed}, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace`;
}
