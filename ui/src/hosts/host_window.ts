// Which rows of a long host list are drawn: those that meet the visible band (the caller widens it
// by an overscan) and any pinned row (the focused or dragged one, so it keeps focus and its drag).
// Each run of rows left out becomes one spacer sized so that every drawn row sits exactly where it
// would sit with all rows drawn, and the list keeps its full height.

export type WindowPiece = { kind: "row"; index: number } | { kind: "spacer"; first: number; height: number };

// Where each row starts when all rows are drawn, from the list's top edge, and after the last one
// the list's height plus one gap: offsets[k] is the sum of the heights and gaps before row k.
export function rowOffsets(heights: readonly number[], gap: number): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let index = 0; index < heights.length; index++) offsets[index + 1] = offsets[index] + heights[index] + gap;
  return offsets;
}

// The smallest index from low up to high for which `passes` holds, high when none does; once it
// holds for an index it holds for every later one.
function firstPassing(low: number, high: number, passes: (index: number) => boolean): number {
  while (low < high) {
    const middle = (low + high) >> 1;
    if (passes(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

// offsets: from rowOffsets; gap: the list's gap between rows; bandTop/bandBottom: the band to
// draw, relative to the list's top edge.
export function windowRows(
  offsets: Float64Array,
  gap: number,
  bandTop: number,
  bandBottom: number,
  pinned: readonly number[] = [],
): WindowPiece[] {
  const count = offsets.length - 1;
  // Row k spans offsets[k] to offsets[k + 1] − gap; it is drawn when that meets the band.
  const first = firstPassing(0, count, (index) => offsets[index + 1] - gap > bandTop);
  const end = firstPassing(first, count, (index) => offsets[index] >= bandBottom);
  const drawn = new Set<number>();
  for (let index = first; index < end; index++) drawn.add(index);
  for (const index of pinned) if (index >= 0 && index < count) drawn.add(index);
  const pieces: WindowPiece[] = [];
  let hiddenFrom = 0;
  // A run of n left-out rows stands for their heights and the n − 1 gaps between them; the list's
  // own gaps around the spacer stand for the two at its ends.
  const closeRun = (stop: number) => {
    if (stop > hiddenFrom) pieces.push({ kind: "spacer", first: hiddenFrom, height: offsets[stop] - offsets[hiddenFrom] - gap });
  };
  for (const index of [...drawn].sort((a, b) => a - b)) {
    closeRun(index);
    pieces.push({ kind: "row", index });
    hiddenFrom = index + 1;
  }
  closeRun(count);
  return pieces;
}

// The band to draw, relative to the list's top edge, for a list whose top edge is at listTop and a
// viewport from viewTop to viewBottom (all in the same coordinates): the viewport's offset rounded
// down to a multiple of the step, so that the band, and the rows drawn, change once per step of
// scrolling, widened by the overscan on both sides and by the step below.
export function drawBand(listTop: number, viewTop: number, viewBottom: number, overscan: number, step: number): [number, number] {
  const offset = Math.floor((viewTop - listTop) / step) * step;
  return [offset - overscan, offset + (viewBottom - viewTop) + step + overscan];
}

// Row heights measured so far, by row key, and the height assumed for rows never drawn: the most
// common height measured (the smaller one on a tie), so that sections whose rows differ do not
// keep moving each other's spacers.
export class RowHeights {
  private readonly byKey = new Map<string, number>();
  private readonly counts = new Map<number, number>();
  estimate: number;

  constructor(initialEstimate: number) {
    this.estimate = initialEstimate;
  }

  height(key: string): number {
    return this.byKey.get(key) ?? this.estimate;
  }

  // Records the drawn rows' heights; answers whether any row's assumed height changed.
  record(measured: Iterable<[string, number]>): boolean {
    let changed = false;
    let counted = false;
    for (const [key, height] of measured) {
      const before = this.byKey.get(key);
      if (before === height) continue;
      if ((before ?? this.estimate) !== height) changed = true;
      if (before !== undefined) this.counts.set(before, (this.counts.get(before) ?? 1) - 1);
      this.counts.set(height, (this.counts.get(height) ?? 0) + 1);
      this.byKey.set(key, height);
      counted = true;
    }
    if (counted) {
      let common = this.estimate;
      let most = 0;
      for (const [height, count] of this.counts) {
        if (count > most || (count === most && height < common)) [common, most] = [height, count];
      }
      if (most > 0 && common !== this.estimate) {
        this.estimate = common;
        changed = true;
      }
    }
    return changed;
  }
}
