// How a terminal widget is handed its output: one piece at a time, joined, in order, acknowledged
// once parsed.
import { describe, expect, it } from "vitest";
import { MAX_PIECE_BYTES, createOutputFeeder } from "./output_feeder";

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
