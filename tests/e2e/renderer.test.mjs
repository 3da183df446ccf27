// The terminal's renderers in the real window: by default WebGL where a graphics card draws and
// the DOM renderer where only software rendering does (Xvfb without a GPU driver), either one when
// a test pins it, and the DOM renderer again when the WebGL context is lost, with the shell's
// output drawn throughout.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startUi } from "./ui_actions.mjs";

describe("terminal renderers", () => {
  let program;
  let page;
  let ui;

  before(async () => {
    ({ program, page, ui } = await startUi());
  });

  after(async () => {
    await page?.run(() => window.__harbrekTest.terminalRenderer.prefer("auto"));
    await program?.stop();
  });

  // Opens a local tab with the renderer preference given and waits until the pane has its
  // renderer and the shell's prompt; returns the session's id.
  async function openLocal(preference, expected) {
    await page.run((preference) => window.__harbrekTest.terminalRenderer.prefer(preference), preference);
    const before = await page.run(() => window.__harbrekTest.stores.tabs.getState().tabs.length);
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    const sessionId = await page.waitFor(
      "a new local session",
      (count) => {
        const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
        const tab = tabs.find((entry) => entry.id === activeTabId);
        return tabs.length > count && tab?.sessionId ? tab.sessionId : false;
      },
      before,
    );
    await page.waitFor(
      `the ${expected} renderer`,
      (id, expected) => window.__harbrekTest.terminalRenderer.active(id) === expected,
      sessionId,
      expected,
    );
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    return sessionId;
  }

  it("draws by default with the renderer the machine's graphics call for", async () => {
    const software = await page.run(() => window.__HARBREK_SOFTWARE_GRAPHICS__ === true);
    await openLocal("auto", software ? "dom" : "webgl");
    await ui.typeInTerminal("echo default-by-$((6*7))");
    await ui.terminalShows("\ndefault-by-42");
  });

  it("draws with WebGL when pinned: a canvas, and the shell's output in the buffer", async () => {
    await openLocal("webgl", "webgl");
    assert.equal(await page.run(() => document.querySelector(".terminal-persist:not([hidden]) .xterm-screen canvas") !== null), true);
    await ui.typeInTerminal("echo drawn-by-$((6*7))");
    await ui.terminalShows("\ndrawn-by-42");
  });

  it("draws with the DOM renderer when pinned", async () => {
    await openLocal("dom", "dom");
    await ui.typeInTerminal("echo rows-by-$((6*7))");
    await ui.terminalShows("\nrows-by-42");
    await page.waitFor("the DOM rows to show the output", () =>
      (document.querySelector(".terminal-persist:not([hidden]) .xterm-rows")?.innerText ?? "").includes("rows-by-42"),
    );
  });

  it("goes back to the DOM renderer when the WebGL context is lost, and keeps drawing", async () => {
    const sessionId = await openLocal("webgl", "webgl");
    const lost = await page.run(() => {
      // The WebGL canvas among the screen's canvases (a 2D one draws link underlines); asking a
      // 2D canvas for a WebGL context gives null.
      const context = [...document.querySelectorAll(".terminal-persist:not([hidden]) .xterm-screen canvas")]
        .map((canvas) => canvas.getContext("webgl2"))
        .find((found) => found !== null);
      const extension = context?.getExtension("WEBGL_lose_context");
      extension?.loseContext();
      return extension !== undefined && extension !== null;
    });
    assert.equal(lost, true, "the canvas's context could be lost");
    await page.waitFor("the DOM renderer", (id) => window.__harbrekTest.terminalRenderer.active(id) === "dom", sessionId);
    await ui.typeInTerminal("echo after-loss-$((6*7))");
    await ui.terminalShows("\nafter-loss-42");
    await page.waitFor("the DOM rows to show the output", () =>
      (document.querySelector(".terminal-persist:not([hidden]) .xterm-rows")?.innerText ?? "").includes("after-loss-42"),
    );
  });
});
