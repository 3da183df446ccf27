// Which renderer draws a terminal: xterm's WebGL renderer where the page has WebGL 2 drawn by a
// graphics card, its DOM renderer otherwise. Where only software rendering draws (the shell says
// so), WebGL is slower: a full screen of text cost 70 ms a frame against the DOM renderer's 22 ms
// on two cores, a long line took twice as long to show, and the web process kept some 55 MB more.
// A lost WebGL context or a failure to start the renderer leaves the pane on the DOM renderer.
import type { Terminal } from "@xterm/xterm";

declare global {
  interface Window {
    __HARBREK_SOFTWARE_GRAPHICS__?: boolean;
  }
}

export type RendererName = "webgl" | "dom";
// "auto" is the rule above; end-to-end tests and benchmarks may pin either renderer.
export type RendererPreference = "auto" | RendererName;

// `webgl2` is asked only when the answer decides: asking makes a WebGL context, which loads the
// graphics driver (under software rendering, Mesa's LLVM) into the web process.
export function chooseRenderer(webgl2: () => boolean, softwareGraphics: boolean, preference: RendererPreference): RendererName {
  const wanted = preference === "auto" ? (softwareGraphics ? "dom" : "webgl") : preference;
  return wanted === "webgl" && webgl2() ? "webgl" : "dom";
}

let webgl2: boolean | null = null;

// Asked once per page: a throwaway WebGL 2 context, released at once.
function hasWebgl2(): boolean {
  if (webgl2 !== null) return webgl2;
  let context: WebGL2RenderingContext | null = null;
  try {
    context = document.createElement("canvas").getContext("webgl2");
  } catch {
    context = null;
  }
  webgl2 = context !== null;
  context?.getExtension("WEBGL_lose_context")?.loseContext();
  return webgl2;
}

let preference: RendererPreference = "auto";
const active = new Map<string, RendererName>();

function loadWebglAddon() {
  return import("@xterm/addon-webgl");
}

// Puts the WebGL renderer on a freshly opened terminal when it is the one to use; the terminal
// keeps its DOM renderer until the WebGL renderer runs, and goes back to it if that fails or its
// context is lost. `sessionId` names the pane for the test hook. Returns the function that forgets it.
export function applyRenderer(sessionId: string | null, terminal: Terminal, isDisposed: () => boolean): () => void {
  const note = (renderer: RendererName) => {
    if (sessionId !== null) active.set(sessionId, renderer);
  };
  note("dom");
  if (chooseRenderer(hasWebgl2, window.__HARBREK_SOFTWARE_GRAPHICS__ === true, preference) === "webgl") {
    loadWebglAddon().then(
      ({ WebglAddon }) => {
        if (isDisposed()) return;
        try {
          // A preserved drawing buffer: without one, WebKitGTK drawing without compositing (no GPU
          // driver) shows a canvas's newest frame only once the next one is drawn, so a repaint
          // that nothing follows (a theme switch; the last output into a terminal without the
          // keyboard, whose cursor does not blink) stayed unseen.
          const addon = new WebglAddon(true);
          addon.onContextLoss(() => {
            addon.dispose();
            if (!isDisposed()) note("dom");
          });
          terminal.loadAddon(addon);
          note("webgl");
        } catch (error) {
          console.warn("The WebGL terminal renderer did not start; the DOM renderer draws instead.", error);
        }
      },
      (error: unknown) => console.warn("The WebGL terminal renderer did not load; the DOM renderer draws instead.", error),
    );
  }
  return () => {
    if (sessionId !== null) active.delete(sessionId);
  };
}

// End-to-end tests and benchmarks only (under browser automation).
export const rendererProbe = Object.freeze({
  // Applies to terminals opened from now on.
  prefer(next: RendererPreference): void {
    preference = next;
  },
  // The renderer drawing the session's terminal, or null when none is open.
  active(sessionId: string): RendererName | null {
    return active.get(sessionId) ?? null;
  },
});
