// The notice stack keeps the five newest notices, each for 4.2 s.
import { afterEach, describe, expect, it, vi } from "vitest";
import { noticeStore } from "./notice_store";

afterEach(() => vi.useRealTimers());

describe("notices", () => {
  it("shows the newest five and drops each 4.2 s after its push", () => {
    vi.useFakeTimers();
    const ids = [1, 2, 3, 4, 5, 6].map((n) => {
      vi.advanceTimersByTime(100);
      return noticeStore.getState().push({ title: `Notice ${n}`, tone: "info" });
    });
    expect(noticeStore.getState().notices.map((notice) => notice.title)).toEqual(["Notice 2", "Notice 3", "Notice 4", "Notice 5", "Notice 6"]);
    // The second notice was pushed at 200 ms: it leaves at 4,400 ms.
    vi.advanceTimersByTime(4200 - 400);
    expect(noticeStore.getState().notices.map((notice) => notice.id)).toEqual(ids.slice(2));
    noticeStore.getState().dismiss(ids[5]);
    vi.advanceTimersByTime(400);
    expect(noticeStore.getState().notices).toEqual([]);
  });
});
