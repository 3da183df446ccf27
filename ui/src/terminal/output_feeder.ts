// How a terminal widget is handed its output: one piece at a time, and each piece everything that
// arrived while the widget parsed the one before, joined. The widget parses a piece in one go and
// then draws; handed each event's bytes as they come, it yields to draw every 12 ms, and under
// software rendering a frame costs about as much as the parsing between two frames, so a busy
// terminal spent half its time drawing. A piece is acknowledged once the widget has parsed it.
//
// The shell hands a terminal a window of output at a time, and the widget draws a frame after each
// (20-30 ms without a GPU). Its window of 256 KiB is what the widget parses in about 16 ms when
// the output is short lines, the slowest kind; one long line parses five to six times faster, and
// in windows of 256 KiB it spent most of its time drawing. So the feeder times each big piece and
// asks for the window it would parse in that time when that is at least twice the shell's own: a
// Ctrl+C still waits about as long for what was handed before it.

// Enough for the widget to parse for a few frames' time; a bigger join waits for the next piece.
export const MAX_PIECE_BYTES = 1024 * 1024;
// The shell's window, and the most a terminal asks for.
export const BASE_WINDOW_BYTES = 256 * 1024;
export const MAX_WINDOW_BYTES = 4 * 1024 * 1024;
// The parsing time a window is sized for.
export const WINDOW_PARSE_MS = 16;
// Only pieces this big are timed: a small one's time is mostly the widget's fixed cost.
export const TIMED_PIECE_BYTES = 64 * 1024;
// Output that stops for this long ends a burst: the window goes back to the shell's own, so that
// the next burst (short lines after a long one, say) starts from it.
export const IDLE_RESET_MS = 250;

// The window for output the widget parsed at this pace, in whole 64 KiB: the shell's own unless
// the output parses at least twice as fast as it is sized for. Short lines parse at about that
// pace, a little faster or slower from one piece to the next, and keep the window (and so the
// wait of a Ctrl+C) they had.
export function windowFor(bytes: number, parseMs: number): number {
  const wanted = (bytes / Math.max(parseMs, 1)) * WINDOW_PARSE_MS;
  if (wanted < 2 * BASE_WINDOW_BYTES) return BASE_WINDOW_BYTES;
  const rounded = Math.floor(wanted / TIMED_PIECE_BYTES) * TIMED_PIECE_BYTES;
  return Math.min(MAX_WINDOW_BYTES, rounded);
}

export interface FeederTarget {
  // The widget's own write: `parsed` runs once the widget has parsed the data.
  write(data: Uint8Array | string, parsed: () => void): void;
  // A flood of output is being parsed (true, after each big piece), or a small piece follows
  // (false): the widget draws less often while it floods (render_pacing.ts).
  flooding?(on: boolean): void;
}

export interface OutputFeeder {
  // Output bytes, acknowledged by their count once parsed.
  push(bytes: Uint8Array): void;
  // The terminal's own lines (status, errors), shown in order with the output, never acknowledged.
  pushText(text: string): void;
  // Nothing more is handed over.
  dispose(): void;
}

type Part = Uint8Array | string;

// `acknowledge` gets each parsed piece's length, and the window wanted when that changes: up as
// soon as a timing wants a quarter more, down once two in a row want a quarter less, and back to
// the shell's own (with a count of 0) once output has stopped for IDLE_RESET_MS.
export function createOutputFeeder(
  target: FeederTarget,
  acknowledge: (bytes: number, window?: number) => void,
  schedule: (run: () => void) => void = queueMicrotask,
  now: () => number = () => performance.now(),
  later: (run: () => void, ms: number) => () => void = (run, ms) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
): OutputFeeder {
  const waiting: Part[] = [];
  let currentWindow = BASE_WINDOW_BYTES;
  // A smaller window wanted by the timing before, if it wanted one: a piece's time sometimes
  // includes a frame drawn before the widget began parsing it, so the window shrinks only when two
  // timings in a row say so, and then to the larger of the two.
  let shrinkWanted: number | undefined;

  // The window after a piece timed as wanting `wanted`; undefined when it stays.
  const nextWindow = (wanted: number): number | undefined => {
    const previous = shrinkWanted;
    shrinkWanted = undefined;
    if (wanted * 4 >= currentWindow * 5) {
      currentWindow = wanted;
      return currentWindow;
    }
    if (wanted * 4 > currentWindow * 3) return undefined;
    if (previous === undefined) {
      shrinkWanted = wanted;
      return undefined;
    }
    currentWindow = Math.max(previous, wanted);
    return currentWindow;
  };
  let busy = false;
  let scheduled = false;
  let disposed = false;
  let cancelIdleReset: (() => void) | undefined;

  const stopIdleReset = () => {
    cancelIdleReset?.();
    cancelIdleReset = undefined;
  };
  // Called when the widget has parsed everything it was handed.
  const startIdleReset = () => {
    if (currentWindow === BASE_WINDOW_BYTES || cancelIdleReset !== undefined) return;
    cancelIdleReset = later(() => {
      cancelIdleReset = undefined;
      if (disposed || busy || waiting.length > 0) return;
      currentWindow = BASE_WINDOW_BYTES;
      shrinkWanted = undefined;
      acknowledge(0, currentWindow);
    }, IDLE_RESET_MS);
  };

  // The next piece: the waiting bytes joined up to the limit, or one text.
  const nextPiece = (): Part | undefined => {
    const first = waiting[0];
    if (first === undefined || typeof first === "string") return waiting.shift();
    let count = 0;
    let length = 0;
    for (const part of waiting) {
      if (typeof part === "string") break;
      if (count > 0 && length + part.length > MAX_PIECE_BYTES) break;
      count++;
      length += part.length;
    }
    const parts = waiting.splice(0, count) as Uint8Array[];
    if (parts.length === 1) return parts[0];
    const joined = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      joined.set(part, at);
      at += part.length;
    }
    return joined;
  };

  const handOver = () => {
    scheduled = false;
    if (disposed || busy) return;
    const piece = nextPiece();
    if (piece === undefined) {
      startIdleReset();
      return;
    }
    stopIdleReset();
    const bulk = typeof piece !== "string" && piece.length >= TIMED_PIECE_BYTES;
    if (!bulk) target.flooding?.(false);
    busy = true;
    const started = now();
    target.write(piece, () => {
      busy = false;
      if (disposed) return;
      if (bulk) target.flooding?.(true);
      if (typeof piece !== "string") {
        acknowledge(piece.length, bulk ? nextWindow(windowFor(piece.length, now() - started)) : undefined);
      }
      handOver();
    });
  };

  // A part that finds the widget idle goes after the current task's other parts have joined it.
  const add = (part: Part) => {
    if (disposed) return;
    waiting.push(part);
    if (busy || scheduled) return;
    scheduled = true;
    schedule(handOver);
  };

  return {
    push: (bytes) => {
      if (bytes.length > 0) add(bytes);
    },
    pushText: (text) => add(text),
    dispose: () => {
      disposed = true;
      stopIdleReset();
      waiting.length = 0;
    },
  };
}
