// How a terminal widget is handed its output: one piece at a time, joined, in order, acknowledged
// once parsed.
import { describe, expect, it } from "vitest";
import {
  BASE_WINDOW_BYTES,
  IDLE_RESET_MS,
  MAX_PIECE_BYTES,
  MAX_WINDOW_BYTES,
  TIMED_PIECE_BYTES,
  createOutputFeeder,
  windowFor,
} from "./output_feeder";

// A widget whose parses finish when the test says, and a task queue the test runs.
function harness() {
  const handed: (string | number[])[] = [];
  const parses: (() => void)[] = [];
  const acknowledged: number[] = [];
  const tasks: (() => void)[] = [];
  const feeder = createOutputFeeder(
    {
      write(data, parsed) {
        handed.push(typeof data === "string" ? data : Array.from(data));
        parses.push(parsed);
      },
    },
    (bytes) => acknowledged.push(bytes),
    (run) => tasks.push(run),
  );
  const runTasks = () => {
    while (tasks.length > 0) tasks.shift()!();
  };
  const finishParse = () => parses.shift()!();
  return { feeder, handed, acknowledged, runTasks, finishParse, parses };
}

const bytes = (...values: number[]) => Uint8Array.from(values);

describe("output feeder", () => {
  it("joins what arrives in one task, and what arrives during a parse, into one piece each", () => {
    const { feeder, handed, acknowledged, runTasks, finishParse } = harness();
    feeder.push(bytes(1, 2));
    feeder.push(bytes(3));
    expect(handed).toEqual([]);
    runTasks();
    expect(handed).toEqual([[1, 2, 3]]);
    // While the widget parses, nothing more is handed; the parts wait and join.
    feeder.push(bytes(4));
    feeder.push(bytes(5, 6));
    runTasks();
    expect(handed).toHaveLength(1);
    finishParse();
    expect(acknowledged).toEqual([3]);
    expect(handed).toEqual([[1, 2, 3], [4, 5, 6]]);
    finishParse();
    expect(acknowledged).toEqual([3, 3]);
    // Idle again: the next part waits for its task's end, then goes alone.
    feeder.push(bytes(7));
    runTasks();
    expect(handed.at(-1)).toEqual([7]);
  });

  it("keeps the terminal's own lines in order with the output and never acknowledges them", () => {
    const { feeder, handed, acknowledged, runTasks, finishParse, parses } = harness();
    feeder.push(bytes(1));
    feeder.pushText("status\r\n");
    feeder.push(bytes(2));
    feeder.push(bytes(3));
    runTasks();
    while (parses.length > 0) finishParse();
    expect(handed).toEqual([[1], "status\r\n", [2, 3]]);
    expect(acknowledged).toEqual([1, 2]);
  });

  it("hands at most the piece limit at once, unless one part alone is larger", () => {
    const { feeder, handed, runTasks, finishParse, parses } = harness();
    const half = new Uint8Array(MAX_PIECE_BYTES / 2);
    feeder.push(half);
    feeder.push(half);
    feeder.push(half);
    feeder.push(new Uint8Array(MAX_PIECE_BYTES + 1));
    runTasks();
    while (parses.length > 0) finishParse();
    expect(handed.map((piece) => piece.length)).toEqual([MAX_PIECE_BYTES, MAX_PIECE_BYTES / 2, MAX_PIECE_BYTES + 1]);
  });

  it("hands nothing more and acknowledges nothing once disposed", () => {
    const { feeder, handed, acknowledged, runTasks, finishParse } = harness();
    feeder.push(bytes(1));
    runTasks();
    feeder.push(bytes(2));
    feeder.dispose();
    finishParse();
    feeder.push(bytes(3));
    runTasks();
    expect(handed).toEqual([[1]]);
    expect(acknowledged).toEqual([]);
  });
});

describe("output feeder window", () => {
  it("sizes the window by the widget's pace when it is twice the shell's window, up to the most it asks", () => {
    const KiB = 1024;
    const cases: [number, number, number][] = [
      // bytes parsed, milliseconds, window
      [256 * KiB, 16, BASE_WINDOW_BYTES],
      [256 * KiB, 4, 1024 * KiB],
      [300 * KiB, 5, 960 * KiB],
      // Twice the shell's window at least, or the shell's window.
      [256 * KiB, 8, 512 * KiB],
      [256 * KiB, 9, BASE_WINDOW_BYTES],
      [256 * KiB, 100, BASE_WINDOW_BYTES],
      [1024 * KiB, 1, MAX_WINDOW_BYTES],
      [1024 * KiB, 0, MAX_WINDOW_BYTES],
    ];
    for (const [count, ms, window] of cases) expect([count, ms, windowFor(count, ms)]).toEqual([count, ms, window]);
  });

  it("asks for more at once, for less only when two timings in a row say so, and never from a small piece", () => {
    let clock = 0;
    const parses: (() => void)[] = [];
    const acknowledged: [number, number | undefined][] = [];
    const feeder = createOutputFeeder(
      { write: (_data, parsed) => parses.push(parsed) },
      (count, window) => acknowledged.push([count, window]),
      (run) => run(),
      () => clock,
    );
    const parse = (count: number, ms: number) => {
      feeder.push(new Uint8Array(count));
      clock += ms;
      parses.shift()!();
      return acknowledged.at(-1);
    };
    const piece = 256 * 1024;
    // A piece parsed four times faster than the shell's window is sized for: four windows.
    expect(parse(piece, 4)).toEqual([piece, 4 * piece]);
    // About the same pace: nothing new to ask.
    expect(parse(piece, 4.5)).toEqual([piece, undefined]);
    // One slow timing (a frame drawn before the parse began) changes nothing; the next fast one
    // clears it, so a later slow one is again the first.
    expect(parse(piece, 16)).toEqual([piece, undefined]);
    expect(parse(piece, 4)).toEqual([piece, undefined]);
    expect(parse(piece, 16)).toEqual([piece, undefined]);
    // Two slow in a row: down to the larger of the two.
    expect(parse(piece, 8)).toEqual([piece, 2 * piece]);
    // A small piece is not timed, however long it took.
    expect(parse(1024, 50)).toEqual([1024, undefined]);
    expect(parse(TIMED_PIECE_BYTES - 1, 50)).toEqual([TIMED_PIECE_BYTES - 1, undefined]);
    // Slower output (short lines): back to the shell's own window after two timings.
    expect(parse(piece, 20)).toEqual([piece, undefined]);
    expect(parse(piece, 24)).toEqual([piece, BASE_WINDOW_BYTES]);
  });

  it("goes back to the shell's window once output stops, not in the pauses between deliveries", () => {
    let clock = 0;
    const parses: (() => void)[] = [];
    const acknowledged: [number, number | undefined][] = [];
    const timers: { run: () => void; at: number }[] = [];
    const feeder = createOutputFeeder(
      { write: (_data, parsed) => parses.push(parsed) },
      (count, window) => acknowledged.push([count, window]),
      (run) => run(),
      () => clock,
      (run, ms) => {
        const timer = { run, at: clock + ms };
        timers.push(timer);
        return () => timers.splice(timers.indexOf(timer), 1);
      },
    );
    const wait = (ms: number) => {
      clock += ms;
      for (const timer of timers.filter((entry) => entry.at <= clock)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.run();
      }
    };
    const piece = 256 * 1024;
    const parse = (ms: number) => {
      feeder.push(new Uint8Array(piece));
      wait(ms);
      parses.shift()!();
    };
    // At the shell's window an idle terminal has nothing to reset.
    parse(16);
    wait(IDLE_RESET_MS);
    expect(timers).toEqual([]);
    // A fast burst with pauses shorter than the reset between its deliveries keeps its window.
    for (let delivery = 0; delivery < 5; delivery++) {
      parse(4);
      wait(IDLE_RESET_MS - 10);
    }
    expect(acknowledged.filter(([, window]) => window !== undefined)).toEqual([[piece, 4 * piece]]);
    // Then quiet: the window goes back, once.
    wait(10);
    wait(10 * IDLE_RESET_MS);
    expect(acknowledged.at(-1)).toEqual([0, BASE_WINDOW_BYTES]);
    expect(acknowledged.filter(([count]) => count === 0)).toHaveLength(1);
    // A disposed feeder sends nothing more.
    parse(4);
    feeder.dispose();
    const count = acknowledged.length;
    wait(10 * IDLE_RESET_MS);
    expect(acknowledged).toHaveLength(count);
  });

  it("tells the widget it floods after each big piece, and that it no longer does before a small one", () => {
    const calls: string[] = [];
    const parses: (() => void)[] = [];
    const feeder = createOutputFeeder(
      {
        write: (data, parsed) => {
          calls.push(`write ${data.length}`);
          parses.push(parsed);
        },
        flooding: (on) => calls.push(`flooding ${on}`),
      },
      () => {},
      (run) => run(),
    );
    feeder.push(new Uint8Array(TIMED_PIECE_BYTES));
    parses.shift()!();
    feeder.push(new Uint8Array(10));
    parses.shift()!();
    feeder.pushText("status");
    parses.shift()!();
    expect(calls).toEqual([`write ${TIMED_PIECE_BYTES}`, "flooding true", "flooding false", "write 10", "flooding false", "write 6"]);
  });
});
