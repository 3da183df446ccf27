// When a terminal fits and reports its size: one report 80 ms after the last fit of a burst.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FrameClock, createFitScheduler } from "./fit_scheduler";

// Animation frames as 16 ms timers, so fake time drives them too.
const clock: FrameClock = {
  requestFrame: (callback) => setTimeout(callback, 16) as unknown as number,
  cancelFrame: (id) => clearTimeout(id as unknown as ReturnType<typeof setTimeout>),
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("fit scheduler", () => {
  it("a burst of resize requests fits a few times and reports the size once, 80 ms after the last fit that changed it", () => {
    const fits: number[] = [];
    const sends: number[] = [];
    let width = 100;
    const scheduler = createFitScheduler(
      () => {
        fits.push(Date.now());
        return `${width}x30`;
      },
      () => sends.push(Date.now()),
      clock,
    );
    const start = Date.now();
    for (let event = 0; event < 10; event++) {
      width += 1;
      scheduler.requestFit();
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(1000);
    const lastRequest = start + 90;
    // Each request cancels the pending fits: only the last request's two frames, 32, 96 and 180 ms run.
    expect(fits.map((at) => at - lastRequest)).toEqual([32, 32, 96, 180]);
    expect(sends.map((at) => at - lastRequest)).toEqual([32 + 80]);

    // A size that moves while the fits settle is reported once, after the last fit that moved it.
    sends.length = 0;
    const again = Date.now();
    scheduler.requestFit();
    vi.advanceTimersByTime(100);
    width += 5;
    vi.advanceTimersByTime(1000);
    expect(sends.map((at) => at - again)).toEqual([180 + 80]);
  });

  it("an element too small to fit is never fitted and sends nothing", () => {
    const send = vi.fn();
    const scheduler = createFitScheduler(() => null, send, clock);
    scheduler.requestFit();
    scheduler.fitNow();
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
  });

  it("nothing runs after disposal", () => {
    const send = vi.fn();
    const scheduler = createFitScheduler(() => "80x24", send, clock);
    scheduler.requestFit();
    vi.advanceTimersByTime(50);
    scheduler.dispose();
    vi.advanceTimersByTime(1000);
    expect(send).not.toHaveBeenCalled();
  });
});
