// Tells a host row's single click from its double-click. A click of the pointer acts once the
// double-click interval has passed without a second click; a click from the keyboard (Enter or
// Space, which report no click count) acts at once; a second click drops the waiting one, so the
// double-click's own action runs alone.
export const DOUBLE_CLICK_MS = 400;

export interface ClickGate {
  // `detail` is the click event's click count.
  click(detail: number, action: () => void): void;
  cancel(): void;
}

export function createClickGate(delayMs = DOUBLE_CLICK_MS): ClickGate {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    click(detail, action) {
      cancel();
      if (detail === 0) {
        action();
        return;
      }
      if (detail > 1) return;
      timer = setTimeout(() => {
        timer = null;
        action();
      }, delayMs);
    },
    cancel,
  };
}
