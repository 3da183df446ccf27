// Which renderer draws a terminal, from what the page has and what the test or benchmark pins.
import { describe, expect, it } from "vitest";
import { type RendererName, type RendererPreference, chooseRenderer } from "./terminal_renderer";

describe("terminal renderer choice", () => {
  it.each<[boolean, boolean, RendererPreference, RendererName]>([
    // WebGL 2, software rendering only, preference → renderer
    [true, false, "auto", "webgl"],
    [true, true, "auto", "dom"],
    [false, false, "auto", "dom"],
    [true, true, "webgl", "webgl"],
    [false, false, "webgl", "dom"],
    [true, false, "dom", "dom"],
  ])("WebGL 2 %s, software only %s, %s: %s", (webgl2, software, preference, expected) => {
    let asked = false;
    const hasWebgl2 = () => {
      asked = true;
      return webgl2;
    };
    expect(chooseRenderer(hasWebgl2, software, preference)).toBe(expected);
    // WebGL 2 is asked for only when WebGL is the renderer wanted.
    expect(asked).toBe(preference === "webgl" || (preference === "auto" && !software));
  });
});
