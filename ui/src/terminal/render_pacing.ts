// How often a terminal draws while output floods in. Without a GPU a frame costs 20-30 ms, and the
// web process parses nothing meanwhile: the next window of output waited behind a frame after
// every window parsed. So while big pieces of output keep coming, the widget draws at most every
// 100 ms (its render debouncer asks through __harbrekFrame, ui/xterm_patches.ts), and the flood
// counts as over 30 ms after the last big piece was parsed, or at once when a small piece comes
// (a prompt after Ctrl+C, an echo): then it draws as usual.
import type { Terminal } from "@xterm/xterm";

export const FLOOD_HOLD_MS = 30;

interface PacedBrowserService {
  __harbrekFloodUntil?: number;
}

// The widget's browser service, where the patched debouncer reads the flood mark; absent before
// the widget is opened.
function browserService(terminal: Terminal): PacedBrowserService | undefined {
  return (terminal as unknown as { _core?: { _coreBrowserService?: PacedBrowserService } })._core?._coreBrowserService;
}

export function markFlood(terminal: Terminal, on: boolean, now: number = performance.now()): void {
  const service = browserService(terminal);
  if (service !== undefined) service.__harbrekFloodUntil = on ? now + FLOOD_HOLD_MS : 0;
}
