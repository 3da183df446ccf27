// When a terminal fits itself to its element and reports its size: a fit request cancels earlier
// pending ones and fits after two animation frames and again after 32, 96 and 180 ms; a fit that
// gives a size other than the last one armed re-arms the size report, which goes out 80 ms after
// the last arming. The later fits of a burst that change nothing therefore add no second report.

// Fits settle over a few frames while layouts around the pane finish moving.
export const REFIT_DELAYS_MS = [32, 96, 180] as const;
// One size report after a burst of fits.
export const RESIZE_SEND_DELAY_MS = 80;

export interface FrameClock {
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
}

export interface FitScheduler {
  requestFit(): void;
  // Fits now (when the element is fit to be fitted) and re-arms the size report.
  fitNow(): void;
  dispose(): void;
}

// `fit` fits and answers the resulting size as a text such as "80x24", or null when it did not fit
// (an element hidden or too small); `sendSize` reports the terminal's size.
export function createFitScheduler(fit: () => string | null, sendSize: () => void, clock: FrameClock): FitScheduler {
  const frames = new Set<number>();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let sendTimer: ReturnType<typeof setTimeout> | null = null;
  let armedSize: string | null = null;
  let disposed = false;

  const fitNow = () => {
    if (disposed) return;
    const size = fit();
    if (size === null || size === armedSize) return;
    armedSize = size;
    if (sendTimer !== null) clearTimeout(sendTimer);
    sendTimer = setTimeout(() => {
      sendTimer = null;
      sendSize();
    }, RESIZE_SEND_DELAY_MS);
  };
  const cancelFits = () => {
    for (const frame of frames) clock.cancelFrame(frame);
    for (const timer of timers) clearTimeout(timer);
    frames.clear();
    timers.clear();
  };
  const requestFit = () => {
    if (disposed) return;
    cancelFits();
    const outer = clock.requestFrame(() => {
      frames.delete(outer);
      const inner = clock.requestFrame(() => {
        frames.delete(inner);
        fitNow();
      });
      frames.add(inner);
    });
    frames.add(outer);
    for (const delay of REFIT_DELAYS_MS) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        fitNow();
      }, delay);
      timers.add(timer);
    }
  };
  return {
    requestFit,
    fitNow,
    dispose() {
      disposed = true;
      cancelFits();
      if (sendTimer !== null) clearTimeout(sendTimer);
      sendTimer = null;
    },
  };
}
