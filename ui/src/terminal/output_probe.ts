// End-to-end tests only (under browser automation): the bytes each terminal was handed, in order,
// and a switch that holds the terminals' acknowledgements back, as a screen that fell behind would.
// Tests count and hash the bytes and read the pacing; nothing here runs outside automation.

const written = new Map<string, Uint8Array[]>();
const handedLengths = new Map<string, number>();
// Per session, the handed length at each keystroke the terminal sent.
const typed = new Map<string, { data: string; at: number }[]>();
const heldAcknowledgements: (() => void)[] = [];
let recording = false;
// Whether the handed bytes themselves are kept (for text and digest); a benchmark that only
// counts and watches for markers turns this off, so that its memory figures are the page's own.
let keepingBytes = true;

interface MarkerWatch {
  sessionId: string;
  marker: Uint8Array;
  // The end of the output searched so far (shorter than the marker), so that a marker split
  // between two parts is found.
  tail: Uint8Array;
  found: (at: number) => void;
}
const watches: MarkerWatch[] = [];
// The terminals' own write, by session: benchmarks feed a widget directly, without the backend.
const writers = new Map<string, (bytes: Uint8Array, parsed: () => void) => void>();

// What each terminal shows, by the element it is drawn in: read from the widget, so it is the
// same whichever renderer draws it.
export interface ScreenReader {
  // The rows on screen (the viewport), one line per row, trailing blanks dropped.
  rows(): string;
  // The selected text; empty when nothing is selected.
  selection(): string;
}
const screens = new WeakMap<Element, ScreenReader>();

export function registerScreen(element: Element, reader: ScreenReader): () => void {
  if (!recording) return () => {};
  screens.set(element, reader);
  return () => {
    if (screens.get(element) === reader) screens.delete(element);
  };
}

// Called by each terminal with its write; the returned function forgets it.
export function registerTerminalWriter(sessionId: string, write: (bytes: Uint8Array, parsed: () => void) => void): () => void {
  if (!recording) return () => {};
  writers.set(sessionId, write);
  return () => {
    if (writers.get(sessionId) === write) writers.delete(sessionId);
  };
}

// What a benchmark reads of each terminal besides its bytes: its size in cells, and the titles the
// output sets as the widget parses them.
export interface TitledTerminal {
  readonly cols: number;
  readonly rows: number;
  onTitleChange(listener: (title: string) => void): { dispose(): void };
}
const titled = new Map<string, TitledTerminal>();
const titleWatches: { sessionId: string; title: string; found: (at: number) => void }[] = [];

function checkTitle(sessionId: string, title: string): void {
  const at = performance.now();
  for (let index = titleWatches.length - 1; index >= 0; index--) {
    const watch = titleWatches[index];
    if (watch.sessionId !== sessionId || watch.title !== title) continue;
    titleWatches.splice(index, 1);
    watch.found(at);
  }
}

// Called by each terminal with itself; the returned function forgets it.
export function registerTerminalTitles(sessionId: string, terminal: TitledTerminal): () => void {
  if (!recording) return () => {};
  const subscription = terminal.onTitleChange((title) => checkTitle(sessionId, title));
  titled.set(sessionId, terminal);
  return () => {
    subscription.dispose();
    if (titled.get(sessionId) === terminal) titled.delete(sessionId);
  };
}

function latin1(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
  return text;
}

function concat(first: Uint8Array, second: Uint8Array): Uint8Array {
  const all = new Uint8Array(first.length + second.length);
  all.set(first);
  all.set(second, first.length);
  return all;
}

// Whether the needle occurs in the bytes. The scan for its first byte is the engine's own, so a
// watch costs a benchmark next to nothing per part (a text copy of each part would cost more
// than the terminal's parsing of it).
function containsBytes(bytes: Uint8Array, needle: Uint8Array): boolean {
  for (let at = bytes.indexOf(needle[0]); at !== -1 && at + needle.length <= bytes.length; at = bytes.indexOf(needle[0], at + 1)) {
    let matched = 1;
    while (matched < needle.length && bytes[at + matched] === needle[matched]) matched++;
    if (matched === needle.length) return true;
  }
  return false;
}

// Settles the watches of the session that the new bytes complete.
function checkWatches(sessionId: string, bytes: Uint8Array): void {
  for (let index = watches.length - 1; index >= 0; index--) {
    const watch = watches[index];
    if (watch.sessionId !== sessionId) continue;
    const keep = watch.marker.length - 1;
    const seam = concat(watch.tail, bytes.subarray(0, keep));
    if (containsBytes(seam, watch.marker) || containsBytes(bytes, watch.marker)) {
      watches.splice(index, 1);
      watch.found(performance.now());
    } else {
      watch.tail = bytes.length >= keep ? bytes.slice(bytes.length - keep) : concat(watch.tail, bytes).slice(-keep);
    }
  }
}
let holding = false;
let heldBytes = 0;

export function startOutputProbe(): void {
  recording = true;
}

// Called with the bytes a terminal is handed; they are not changed afterwards.
export function recordOutput(sessionId: string, bytes: Uint8Array): void {
  if (!recording) return;
  if (keepingBytes) {
    let chunks = written.get(sessionId);
    if (chunks === undefined) {
      chunks = [];
      written.set(sessionId, chunks);
    }
    chunks.push(bytes);
  }
  handedLengths.set(sessionId, (handedLengths.get(sessionId) ?? 0) + bytes.length);
  if (watches.length > 0) checkWatches(sessionId, bytes);
}

// Called with what the terminal sends when the user types.
export function recordInput(sessionId: string, data: string): void {
  if (!recording) return;
  let inputs = typed.get(sessionId);
  if (inputs === undefined) {
    inputs = [];
    typed.set(sessionId, inputs);
  }
  inputs.push({ data, at: handedLengths.get(sessionId) ?? 0 });
}

// Runs the acknowledgement now, or keeps it while acknowledgements are held.
export function acknowledgeWhenAllowed(bytes: number, acknowledge: () => void): void {
  if (!holding) {
    acknowledge();
    return;
  }
  heldBytes += bytes;
  heldAcknowledgements.push(acknowledge);
}

// The kept bytes from `from` on, in one array. Tests poll for text near the end of many
// megabytes, so the parts before `from` are skipped, not copied.
function joined(sessionId: string, start = 0): Uint8Array {
  const from = Math.max(start, 0);
  const chunks = written.get(sessionId) ?? [];
  let first = 0;
  let skipped = 0;
  while (first < chunks.length && skipped + chunks[first].length <= from) skipped += chunks[first++].length;
  const rest = chunks.slice(first);
  const total = rest.reduce((sum, chunk) => sum + chunk.length, 0) - (from - skipped);
  const all = new Uint8Array(Math.max(total, 0));
  let at = 0;
  for (const [index, chunk] of rest.entries()) {
    const part = index === 0 ? chunk.subarray(from - skipped) : chunk;
    all.set(part, at);
    at += part.length;
  }
  return all;
}

function hex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export const outputProbe = Object.freeze({
  // Bytes handed to the session's terminal so far.
  length(sessionId: string): number {
    return handedLengths.get(sessionId) ?? 0;
  },
  // How many bytes had been handed to the terminal when it last sent input containing `text`;
  // null when it has not.
  handedAtInput(sessionId: string, text: string): number | null {
    const inputs = typed.get(sessionId) ?? [];
    for (let index = inputs.length - 1; index >= 0; index--) if (inputs[index].data.includes(text)) return inputs[index].at;
    return null;
  },
  // The handed bytes from `from` on, as Latin-1 text (one character per byte).
  text(sessionId: string, from = 0): string {
    return latin1(joined(sessionId, from));
  },
  // SHA-256 (hex) and length of the handed bytes [from, to).
  async digest(sessionId: string, from: number, to: number): Promise<{ sha256: string; bytes: number }> {
    const start = Math.max(from, 0);
    const bytes = joined(sessionId, start).slice(0, Math.max(to - start, 0));
    return { sha256: hex(await crypto.subtle.digest("SHA-256", bytes)), bytes: bytes.length };
  },
  // While held, output reaches the terminals but is not acknowledged; letting go acknowledges
  // everything held at once.
  hold(on: boolean): void {
    holding = on;
    if (on) return;
    heldBytes = 0;
    for (const acknowledge of heldAcknowledgements.splice(0)) acknowledge();
  },
  heldBytes(): number {
    return heldBytes;
  },
  // The rows on screen of the terminal drawn in the element (its viewport, one line per row,
  // trailing blanks dropped); null for an element without a terminal.
  screenText(element: Element): string | null {
    return screens.get(element)?.rows() ?? null;
  },
  // The text selected in the terminal drawn in the element; null for an element without one.
  selectedText(element: Element): string | null {
    return screens.get(element)?.selection() ?? null;
  },
  // Keeps the handed bytes from now on, or forgets those kept and keeps none; lengths and
  // markers work either way.
  keepBytes(on: boolean): void {
    keepingBytes = on;
    if (!on) written.clear();
  },
  // Writes the text (one byte per character) straight into the session's widget in parts of the
  // given size, as the output events would, and settles with the milliseconds until the widget
  // has parsed the last part: the widget's own share of the time, without delivery.
  feedWidget(sessionId: string, text: string, partBytes: number): Promise<number> {
    const write = writers.get(sessionId);
    if (write === undefined) return Promise.reject(new Error("no terminal for the session"));
    const bytes = Uint8Array.from(text, (character) => character.charCodeAt(0) & 255);
    const start = performance.now();
    return new Promise((done) => {
      for (let at = 0; at < bytes.length; at += partBytes) {
        const last = at + partBytes >= bytes.length;
        write(bytes.subarray(at, at + partBytes), last ? () => done(performance.now() - start) : () => {});
      }
    });
  },
  // The session's terminal size in cells; null without a terminal.
  size(sessionId: string): { cols: number; rows: number } | null {
    const terminal = titled.get(sessionId);
    return terminal === undefined ? null : { cols: terminal.cols, rows: terminal.rows };
  },
  // Settles with performance.now() once the session's terminal has parsed output setting its title
  // to `title` (OSC 0 or 2), from now on.
  nextTitle(sessionId: string, title: string): Promise<number> {
    return new Promise((found) => titleWatches.push({ sessionId, title, found }));
  },
  // Settles with performance.now() once the output handed from now on contains the (ASCII) marker.
  // For benchmarks: it looks only at each new part, never at the whole output again.
  nextMarker(sessionId: string, marker: string): Promise<number> {
    const bytes = Uint8Array.from(marker, (character) => character.charCodeAt(0) & 255);
    return new Promise((found) => watches.push({ sessionId, marker: bytes, tail: new Uint8Array(0), found }));
  },
});
