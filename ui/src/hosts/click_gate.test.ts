// A host row's clicks: one click connects after the double-click interval, a double-click only
// edits, Enter or Space connect at once.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DOUBLE_CLICK_MS, createClickGate } from "./click_gate";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("host row clicks", () => {
  it("a single click acts once the interval has passed, and only once", () => {
    const gate = createClickGate();
    const connect = vi.fn();
    gate.click(1, connect);
    vi.advanceTimersByTime(DOUBLE_CLICK_MS - 1);
    expect(connect).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(connect).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10 * DOUBLE_CLICK_MS);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it("the second click of a double-click drops the first: nothing connects", () => {
    const gate = createClickGate();
    const connect = vi.fn();
    gate.click(1, connect);
    vi.advanceTimersByTime(DOUBLE_CLICK_MS / 2);
    gate.click(2, connect);
    vi.advanceTimersByTime(10 * DOUBLE_CLICK_MS);
    expect(connect).not.toHaveBeenCalled();
  });

  it("a keyboard click (no click count) acts at once and drops a waiting one", () => {
    const gate = createClickGate();
    const connect = vi.fn();
    gate.click(1, connect);
    gate.click(0, connect);
    expect(connect).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10 * DOUBLE_CLICK_MS);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it("cancel (the row going away, or the double-click itself) drops a waiting click", () => {
    const gate = createClickGate();
    const connect = vi.fn();
    gate.click(1, connect);
    gate.cancel();
    vi.advanceTimersByTime(10 * DOUBLE_CLICK_MS);
    expect(connect).not.toHaveBeenCalled();
  });
});
