// Which rows of a long host list are drawn, and the spacers that keep the others' room.
import { describe, expect, it } from "vitest";
import { drawBand, RowHeights, rowOffsets, type WindowPiece, windowRows as windowOver } from "./host_window";

const windowRows = (heights: number[], gap: number, top: number, bottom: number, pinned?: number[]) =>
  windowOver(rowOffsets(heights, gap), gap, top, bottom, pinned);

// The top edge of every piece when the pieces are stacked with the list's gap between them.
function tops(pieces: WindowPiece[], heights: number[], gap: number): Map<number, number> {
  const rows = new Map<number, number>();
  let top = 0;
  for (const piece of pieces) {
    if (piece.kind === "row") rows.set(piece.index, top);
    top += (piece.kind === "row" ? heights[piece.index] : piece.height) + gap;
  }
  return rows;
}

// Stacked height of the pieces, as a flex column with that gap lays them out.
const stacked = (pieces: WindowPiece[], heights: number[], gap: number) =>
  pieces.reduce((sum, piece) => sum + (piece.kind === "row" ? heights[piece.index] : piece.height), 0) + gap * (pieces.length - 1);

const drawn = (pieces: WindowPiece[]) => pieces.flatMap((piece) => (piece.kind === "row" ? [piece.index] : []));

describe("drawn rows", () => {
  // Rows of 40 px but every fifth 58 px (tags that wrap), 2 px apart: every five rows take 228 px,
  // so row 215 starts at 9,804 and row 985 at 44,916.
  const heights = Array.from({ length: 1000 }, (_, index) => (index % 5 === 4 ? 58 : 40));
  const gap = 2;
  const fullTops = new Map<number, number>();
  heights.reduce((top, height, index) => (fullTops.set(index, top), top + height + gap), 0);
  const fullHeight = heights.reduce((sum, height) => sum + height, 0) + gap * (heights.length - 1);

  it.each([
    ["the top of the list", 0, 300, [], 0, 6],
    ["a band inside the list, starting inside a tall row", 10_000, 10_400, [], 219, 228],
    ["a band reaching past the end, starting at a row's top", 45_000, 60_000, [], 987, 999],
    ["a band above the list", -900, -10, [], -1, -1],
    ["a band below the list", 80_000, 90_000, [], -1, -1],
    ["a band with the focused row far below", 0, 300, [750], 0, 6],
    ["a band with pinned rows on both sides and one out of range", 10_000, 10_400, [3, 900, 5000], 219, 228],
  ])("%s keeps every drawn row in its place and the list at its height", (_name, top, bottom, pinned, first, last) => {
    const pieces = windowRows(heights, gap, top, bottom, pinned);
    const rows = drawn(pieces);
    const band = first < 0 ? [] : Array.from({ length: last - first + 1 }, (_, offset) => first + offset);
    expect(rows).toEqual([...new Set([...band, ...pinned.filter((index) => index < heights.length)])].sort((a, b) => a - b));
    for (const [index, at] of tops(pieces, heights, gap)) expect(at).toBe(fullTops.get(index));
    expect(stacked(pieces, heights, gap)).toBe(fullHeight);
    // Never two spacers in a row, never an empty one.
    pieces.forEach((piece, index) => {
      if (piece.kind === "spacer") {
        expect(piece.height).toBeGreaterThan(0);
        expect(pieces[index + 1]?.kind).not.toBe("spacer");
      }
    });
  });

  it("draws every row when the band covers the list, and one spacer when it covers none", () => {
    expect(windowRows([30, 30, 30], 4, -100, 500)).toEqual([0, 1, 2].map((index) => ({ kind: "row", index })));
    expect(windowRows([30, 30, 30], 4, 0, 0)).toEqual([{ kind: "spacer", first: 0, height: 98 }]);
    expect(windowRows([], 4, 0, 500)).toEqual([]);
  });

  it("a row touching the band's edge only by its border is left out", () => {
    // Row 1 spans 34..64, row 2 68..98.
    expect(drawn(windowRows([30, 30, 30], 4, 64, 68))).toEqual([]);
    expect(drawn(windowRows([30, 30, 30], 4, 63, 69))).toEqual([1, 2]);
  });
});

describe("the band to draw", () => {
  it.each([
    // list top, view top, view bottom → band relative to the list
    [100, 0, 800, [-800, 1400]],
    [-5_000, 0, 800, [4_400, 6_600]],
    [-5_050, 0, 800, [4_400, 6_600]],
    [3_000, 0, 800, [-3_600, -1_400]],
  ])("a list at %d in a view of %d..%d draws %o", (listTop, viewTop, viewBottom, band) => {
    expect(drawBand(listTop, viewTop, viewBottom, 600, 200)).toEqual(band);
  });

  it("stays the same while scrolling inside one step, and always covers the viewport", () => {
    const bands = [0, 40, 80, 120, 160, 199].map((scrolled) => drawBand(-4_000 - scrolled, 0, 800, 600, 200));
    expect(new Set(bands.map((band) => band.join()))).toEqual(new Set(["3400,5600"]));
    for (let scrolled = 0; scrolled < 1000; scrolled += 7) {
      const [top, bottom] = drawBand(-scrolled, 0, 633, 0, 200);
      expect(top).toBeLessThanOrEqual(scrolled);
      expect(bottom).toBeGreaterThanOrEqual(scrolled + 633);
    }
  });
});

describe("measured row heights", () => {
  it("assume the most common height for rows never drawn, and settle once nothing new is measured", () => {
    const heights = new RowHeights(44);
    // The first rows drawn: a change, since the spacers assumed 44.
    expect(heights.record([["a", 66], ["b", 66], ["c", 80]])).toBe(true);
    expect([heights.height("a"), heights.height("c"), heights.height("never drawn")]).toEqual([66, 80, 66]);
    // The same rows again (a re-render, another section drawing rows of other heights): nothing
    // flips back and forth.
    expect(heights.record([["a", 66], ["b", 66], ["c", 80]])).toBe(false);
    expect(heights.record([["d", 80]])).toBe(true);
    expect(heights.record([["c", 80], ["d", 80]])).toBe(false);
    expect(heights.record([["e", 66]])).toBe(false);
    // A tie keeps the smaller height; web fonts arriving change every drawn row and the estimate.
    expect(heights.estimate).toBe(66);
    expect(heights.record([["a", 70], ["b", 70], ["e", 70]])).toBe(true);
    expect([heights.estimate, heights.height("never drawn")]).toEqual([70, 70]);
  });
});
