// The AI panel width: reading the stored text and clamping to the split.
import { describe, expect, it } from "vitest";
import { clampAiPanelWidth, parseAiPanelWidth } from "./ai_panel_width";

describe("AI panel width", () => {
  it("reads the stored value's leading digits, else 380", () => {
    const cases: [string | null, number][] = [
      [null, 380],
      ["", 380],
      ["wide", 380],
      ["px12", 380],
      ["12px", 12],
      ["420", 420],
      ["+450", 450],
      ["-40", -40],
      ["512.9", 512],
    ];
    for (const [raw, width] of cases) expect(parseAiPanelWidth(raw), String(raw)).toBe(width);
  });

  it("clamps to at least 280 and at most the container's share", () => {
    const cases: [number, number, number][] = [
      [12, 1000, 280],
      [5000, 1000, 650],
      [640.6, 1000, 641],
      [380, 500, 280],
      [900, 500, 280],
      [900, 1280, 832],
      [900, 1400, 900],
      [5000, 1400, 910],
      [380, 0, 280],
    ];
    for (const [width, container, clamped] of cases) expect(clampAiPanelWidth(width, container), `${width} in ${container}`).toBe(clamped);
  });
});
