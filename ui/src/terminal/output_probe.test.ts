// The automation probe's marker watch: it must find a marker wherever the parts split it, and
// only in output handed after the watch began.
import { describe, expect, it } from "vitest";
import { outputProbe, recordOutput, registerTerminalTitles, startOutputProbe } from "./output_probe";

const bytes = (text: string) => Uint8Array.from(text, (character) => character.charCodeAt(0));
let session = 0;

async function watchFinds(parts: string[], marker: string): Promise<boolean> {
  startOutputProbe();
  const sessionId = `probe-${++session}`;
  let found = false;
  void outputProbe.nextMarker(sessionId, marker).then(() => {
    found = true;
  });
  for (const part of parts) recordOutput(sessionId, bytes(part));
  await Promise.resolve();
  return found;
}

describe("nextMarker", () => {
  it.each([
    { parts: ["xx READY> "], found: true, case: "inside one part" },
    { parts: ["xxREA", "DY> yy"], found: true, case: "split between two parts" },
    { parts: ["R", "E", "A", "D", "Y", ">", " "], found: true, case: "a byte per part" },
    { parts: ["RRREADY", "> "], found: true, case: "after false starts" },
    { parts: ["READY", "xx", "> "], found: false, case: "interrupted" },
    { parts: ["READY>", ""], found: false, case: "incomplete" },
    { parts: ["READ", "Y>", "\0 "], found: false, case: "other bytes between" },
  ])("$case", async ({ parts, found }) => {
    expect(await watchFinds(parts, "READY> ")).toBe(found);
  });

  it("ignores output handed before the watch", async () => {
    startOutputProbe();
    recordOutput("probe-before", bytes("READY> "));
    let found = false;
    void outputProbe.nextMarker("probe-before", "READY> ").then(() => {
      found = true;
    });
    recordOutput("probe-before", bytes("more"));
    await Promise.resolve();
    expect(found).toBe(false);
    expect(outputProbe.text("probe-before")).toBe("READY> more");
  });
});

describe("text and digest from an offset", () => {
  it("read the same bytes wherever the offset falls among the parts", async () => {
    startOutputProbe();
    outputProbe.keepBytes(true);
    const parts = ["abc", "", "defg", "h", "ijklmnop"];
    const all = parts.join("");
    const sessionId = `probe-${++session}`;
    for (const part of parts) recordOutput(sessionId, bytes(part));
    for (let from = -2; from <= all.length + 1; from++) {
      const start = Math.max(from, 0);
      expect(outputProbe.text(sessionId, from), `from ${from}`).toBe(all.slice(start));
      for (const to of [start, Math.min(start + 5, all.length), all.length]) {
        const digest = await outputProbe.digest(sessionId, from, to);
        expect(digest.bytes, `[${from}, ${to})`).toBe(Math.max(to - start, 0));
      }
    }
    const whole = await outputProbe.digest(sessionId, 0, all.length);
    const expected = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes(all))), (byte) =>
      byte.toString(16).padStart(2, "0"),
    ).join("");
    expect(whole.sha256).toBe(expected);
    const tail = await outputProbe.digest(sessionId, 5, 9);
    const tailExpected = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes(all.slice(5, 9)))), (byte) =>
      byte.toString(16).padStart(2, "0"),
    ).join("");
    expect(tail.sha256).toBe(tailExpected);
  });
});

describe("nextTitle", () => {
  it("settles on the first matching title of its own session set after the watch, and not after the terminal is forgotten", async () => {
    startOutputProbe();
    const listeners = new Map<string, (title: string) => void>();
    const terminal = (sessionId: string) => ({
      cols: 119,
      rows: 33,
      onTitleChange(listener: (title: string) => void) {
        listeners.set(sessionId, listener);
        return { dispose: () => listeners.delete(sessionId) };
      },
    });
    const forgetFirst = registerTerminalTitles("titled-1", terminal("titled-1"));
    registerTerminalTitles("titled-2", terminal("titled-2"));
    expect(outputProbe.size("titled-1")).toEqual({ cols: 119, rows: 33 });
    listeners.get("titled-1")?.("bench-end-1");
    const seen: string[] = [];
    void outputProbe.nextTitle("titled-1", "bench-end-1").then(() => seen.push("first"));
    void outputProbe.nextTitle("titled-2", "bench-end-1").then(() => seen.push("second"));
    listeners.get("titled-1")?.("bench-start-1");
    listeners.get("titled-2")?.("bench-end-1");
    await Promise.resolve();
    expect(seen).toEqual(["second"]);
    listeners.get("titled-1")?.("bench-end-1");
    await Promise.resolve();
    expect(seen).toEqual(["second", "first"]);
    forgetFirst();
    expect(listeners.has("titled-1")).toBe(false);
    expect(outputProbe.size("titled-1")).toBeNull();
  });
});
