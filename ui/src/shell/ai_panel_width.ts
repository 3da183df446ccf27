// The AI panel's width: read from local storage, and clamped to the split that holds it.

export const AI_PANEL_WIDTH_KEY = "harbrek.aiPanelWidth.v1";
export const DEFAULT_AI_PANEL_WIDTH = 380;
export const MIN_AI_PANEL_WIDTH = 280;
// Room the terminal area keeps beside the panel, and the divider between them.
const MIN_TERMINAL_WIDTH = 320;
const DIVIDER_WIDTH = 6;
const MAX_PANEL_SHARE = 0.65;

// The value's leading digits (an optional sign allowed) as a decimal integer; else the default.
export function parseAiPanelWidth(raw: string | null): number {
  if (raw === null) return DEFAULT_AI_PANEL_WIDTH;
  const width = Number.parseInt(raw, 10);
  return Number.isNaN(width) ? DEFAULT_AI_PANEL_WIDTH : width;
}

export function clampAiPanelWidth(width: number, containerWidth: number): number {
  const upper = Math.min(
    Math.max(MIN_AI_PANEL_WIDTH, Math.floor(containerWidth * MAX_PANEL_SHARE)),
    Math.max(MIN_AI_PANEL_WIDTH, containerWidth - MIN_TERMINAL_WIDTH - DIVIDER_WIDTH),
  );
  return Math.min(upper, Math.max(MIN_AI_PANEL_WIDTH, Math.round(width)));
}
