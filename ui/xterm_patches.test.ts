// The widget's speed patches against the pinned widget itself: each applies, and a patched widget
// still shows what it was given once its lines come back from a full scrollback.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { XTERM_PATCHES, XTERM_PATCH_HELPERS, applyXtermPatches } from "./xterm_patches";

// Without its source map comment: the copy has no map beside it.
const shipped = readFileSync(path.join(__dirname, "node_modules/@xterm/xterm/lib/xterm.mjs"), "utf8").replace(
  /\n\/\/# sourceMappingURL=.*\n?$/,
  "",
);
const folder = mkdtempSync(path.join(tmpdir(), "harbrek-xterm-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function patchedTerminal(options: { cols: number; rows: number; scrollback: number }) {
  const file = path.join(folder, `xterm-${Math.random().toString(36).slice(2)}.mjs`);
  writeFileSync(file, applyXtermPatches(shipped));
  const { Terminal } = (await import(pathToFileURL(file).href)) as typeof import("@xterm/xterm");
  return new Terminal({ ...options, allowProposedApi: true });
}

describe("terminal widget patches", () => {
  it("refuses a widget whose code no longer has a patched text", () => {
    for (const patch of XTERM_PATCHES) {
      expect(() => applyXtermPatches(shipped.replace(patch.from, ""))).toThrow(/has changed/);
    }
  });

  it("shows every line as written after its row was recycled from a full scrollback", async () => {
    const terminal = await patchedTerminal({ cols: 30, rows: 5, scrollback: 10 });
    // Rows that carry combined characters and extended attributes (a coloured curly underline)
    // alternate with plain rows, so recycled rows had maps of either kind before.
    const kinds = [
      (n: number) => ({ input: `e\u0301 combined ${n}`, text: `e\u0301 combined ${n}` }),
      (n: number) => ({ input: `plain ${n}`, text: `plain ${n}` }),
      (n: number) => ({ input: `\x1b[4:3m\x1b[58;5;1mcurly ${n}\x1b[0m`, text: `curly ${n}` }),
      (n: number) => ({ input: `a\u0308\u0301 stacked ${n}`, text: `a\u0308\u0301 stacked ${n}` }),
    ];
    const lines = Array.from({ length: 101 }, (_, n) => kinds[n % kinds.length](n));
    await new Promise<void>((done) => terminal.write(lines.map((line) => `${line.input}\r\n`).join(""), done));
    const buffer = terminal.buffer.active;
    const shown = Array.from({ length: buffer.length - 1 }, (_, row) => buffer.getLine(row)?.translateToString(true));
    expect(shown).toEqual(lines.slice(-shown.length).map((line) => line.text));
    // The underline's attributes came along with its cells.
    const curly = shown.findIndex((text) => text?.startsWith("curly"));
    const cell = buffer.getLine(curly)?.getCell(0);
    expect(cell?.isUnderline()).toBeTruthy();
    expect(buffer.getLine(curly + 1)?.getCell(0)?.isUnderline()).toBeFalsy();
  });

  it("clears a recycled row to the background the new line was scrolled in with", async () => {
    const terminal = await patchedTerminal({ cols: 30, rows: 5, scrollback: 10 });
    // Long rows first, so that every recycled row had text to its last cell.
    const long = Array.from({ length: 20 }, (_, n) => `${"x".repeat(28)}${n % 10}`).join("\r\n");
    await new Promise<void>((done) => terminal.write(`${long}\r\n\x1b[44m${"\r\n".repeat(20)}`, done));
    const buffer = terminal.buffer.active;
    const last = buffer.getLine(buffer.length - 2);
    expect(last?.translateToString(true)).toBe("");
    const cell = last?.getCell(29);
    expect(cell?.isBgPalette()).toBeTruthy();
    expect(cell?.getBgColor()).toBe(4);
  });

  it("draws a flooding terminal at most every 100 ms, and as usual before and after the flood", () => {
    let clock = 0;
    const frames: (() => void)[] = [];
    const timers: { run: () => void; at: number }[] = [];
    const window = {
      requestAnimationFrame: (run: () => void) => frames.push(run),
      setTimeout: (run: () => void, ms: number) => timers.push({ run, at: clock + ms }),
    };
    const frame = new Function("performance", `${XTERM_PATCH_HELPERS}\nreturn __harbrekFrame;`)({ now: () => clock }) as (
      debouncer: unknown,
      run: () => void,
    ) => number;
    const service: { window: typeof window; __harbrekFloodUntil?: number } = { window };
    const drawn: number[] = [];
    const debouncer: { _coreBrowserService: typeof service; _animationFrame?: number } = { _coreBrowserService: service };
    const ask = () => {
      if (debouncer._animationFrame === undefined)
        debouncer._animationFrame = frame(debouncer, () => {
          debouncer._animationFrame = undefined;
          drawn.push(clock);
        });
    };
    const advance = (ms: number) => {
      const until = clock + ms;
      for (;;) {
        const due = timers.filter((timer) => timer.at <= until).sort((a, b) => a.at - b.at)[0];
        if (due === undefined) break;
        clock = Math.max(clock, due.at);
        timers.splice(timers.indexOf(due), 1);
        due.run();
      }
      clock = until;
      for (const run of frames.splice(0)) run();
    };

    // No flood: every ask is the next animation frame.
    ask();
    advance(16);
    ask();
    advance(16);
    expect(drawn).toEqual([16, 32]);
    // Flooding (marked again after each big piece): at most one frame per 100 ms.
    for (let at = 40; at < 400; at += 20) {
      service.__harbrekFloodUntil = clock + 30;
      ask();
      advance(20);
    }
    const during = drawn.filter((at) => at > 32);
    expect(during.length).toBeGreaterThanOrEqual(3);
    for (let index = 1; index < during.length; index++) expect(during[index] - during[index - 1]).toBeGreaterThanOrEqual(100);
    // The flood ends (no new mark): the waiting frame is drawn once the mark has passed.
    const last = drawn.length;
    advance(40);
    expect(drawn.length).toBe(last + 1);
    expect(drawn.at(-1)! - during.at(-1)!).toBeLessThanOrEqual(100);
    // A small piece ends the flood at once: no wait.
    service.__harbrekFloodUntil = 0;
    ask();
    advance(1);
    expect(drawn.at(-1)).toBe(clock);
    // A waiting frame of a debouncer disposed meanwhile is dropped.
    service.__harbrekFloodUntil = clock + 30;
    ask();
    expect(debouncer._animationFrame).toBeLessThan(0);
    debouncer._animationFrame = undefined;
    const count = drawn.length;
    advance(200);
    expect(drawn.length).toBe(count);
  });
});
