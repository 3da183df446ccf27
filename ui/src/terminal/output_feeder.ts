// How a terminal widget is handed its output: one piece at a time, and each piece everything that
// arrived while the widget parsed the one before, joined. The widget parses a piece in one go and
// then draws; handed each event's bytes as they come, it yields to draw every 12 ms, and under
// software rendering a frame costs about as much as the parsing between two frames, so a busy
// terminal spent half its time drawing. A piece is acknowledged once the widget has parsed it.

// Enough for the widget to parse for a few frames' time; a bigger join waits for the next piece.
export const MAX_PIECE_BYTES = 1024 * 1024;

export interface FeederTarget {
  // The widget's own write: `parsed` runs once the widget has parsed the data.
  write(data: Uint8Array | string, parsed: () => void): void;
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

export function createOutputFeeder(
  target: FeederTarget,
  acknowledge: (bytes: number) => void,
  schedule: (run: () => void) => void = queueMicrotask,
): OutputFeeder {
  const waiting: Part[] = [];
  let busy = false;
  let scheduled = false;
  let disposed = false;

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
    if (piece === undefined) return;
    busy = true;
    target.write(piece, () => {
      busy = false;
      if (disposed) return;
      if (typeof piece !== "string") acknowledge(piece.length);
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
      waiting.length = 0;
    },
  };
}
