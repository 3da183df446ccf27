// Changes to the terminal widget's bundled code where it is slow, each made to the text that the
// exact version pinned in package-lock.json ships. The build fails when a text is no longer found
// exactly once, so that updating the widget means looking at each of them again.
//
// A busy terminal (`seq 1 2000000`) is mostly line feeds: every line that scrolls into a full
// scrollback went through a scrollbar update, two new objects kept by the recycled line, a call out
// of compiled code to clear it and a parse slice of 12 ms, and the page spent more time on these
// than on the output itself.
import type { Plugin } from "vite";

export interface XtermPatch {
  why: string;
  from: string;
  to: string;
}

export const XTERM_PATCHES: readonly XtermPatch[] = [
  {
    why:
      "The scrollbar follows the buffer once per frame rather than once per scrolled line: each " +
      "update made a new scroll state and scroll event and set the scrollbar's position, for every line.",
    from: "this._register(this._bufferService.onScroll(()=>this._sync()))",
    to:
      "this._register(this._bufferService.onScroll(()=>{this._scrollSyncQueued||(this._scrollSyncQueued=!0," +
      "this._renderService.addRefreshCallback(()=>{this._scrollSyncQueued=!1,this._sync()}))}))",
  },
  {
    why:
      "A line recycled from the scrollback is cleared by writing the blank line's cell across it in a " +
      "loop, and keeps its empty maps of combined characters and extended attributes when the blank " +
      "line has none: copying the blank line went through the typed array's set, which the engine " +
      "runs outside its compiled code (a sixth of the page's time in a busy terminal), and made two " +
      "new objects per line.",
    from: "a?r.lines.recycle().copyFrom(n):",
    to: "a?__harbrekClearRecycled(r.lines.recycle(),n):",
  },
  {
    why:
      "Output is parsed in slices of 40 ms rather than 12 before the widget yields to draw: without a " +
      "GPU a frame costs 20-70 ms, and drawing after every 12 ms of parsing spent most of a busy " +
      "terminal's time drawing. Keys typed during such output wait at most one slice.",
    from: "var _c=5e7,El=12,bc=50",
    to: "var _c=5e7,El=40,bc=50",
  },
  {
    why:
      "The selection is redrawn on scrolling only when there is one: every frame in which output " +
      "scrolled asked for a selection redraw, and the DOM renderer answers that by drawing every row " +
      "again at once, besides the frame's own drawing of the changed rows.",
    from: "$.any(this._onScroll.event,this._inputHandler.onScroll)(()=>{this._selectionService.refresh(),this._viewport?.queueSync()})",
    to:
      "$.any(this._onScroll.event,this._inputHandler.onScroll)(()=>{this._selectionService.hasSelection&&" +
      "this._selectionService.refresh(),this._viewport?.queueSync()})",
  },
  {
    why:
      "While a flood of output is being parsed the terminal draws at most every 100 ms (see " +
      "__harbrekFrame): without a GPU a frame costs 20-30 ms, and the next delivery of output waited " +
      "behind one after every window parsed.",
    from: "!this._animationFrame&&(this._animationFrame=this._coreBrowserService.window.requestAnimationFrame(()=>this._innerRefresh()))",
    to: "!this._animationFrame&&(this._animationFrame=__harbrekFrame(this,()=>this._innerRefresh()))",
  },
  {
    why: "The same for the drawing the scrollbar and decorations ask for.",
    from: "this._animationFrame||(this._animationFrame=this._coreBrowserService.window.requestAnimationFrame(()=>this._innerRefresh()))",
    to: "this._animationFrame||(this._animationFrame=__harbrekFrame(this,()=>this._innerRefresh()))",
  },
];

// Appended to the module: what the patches call. __harbrekClearRecycled gives the recycled line the
// blank line's cells, maps and wrap as copyFrom did (the blank line has one cell throughout; a line
// of another width goes through copyFrom); __harbrekCopyCellMap answers `own` when both maps are
// empty, a fresh empty map when only `from` is, and otherwise a copy of `from`.
export const XTERM_PATCH_HELPERS =
  // __harbrekFrame(debouncer, run) asks for the frame the render debouncer wants. While the
  // terminal's flood mark (__harbrekFloodUntil on its browser service, set by the page's output
  // feeder) lies ahead, the frame waits until 100 ms after the last one or the mark, whichever is
  // first, looking again when it wakes; otherwise, and then, it is an animation frame. A waiting
  // frame is a negative number in the debouncer's _animationFrame (cancelAnimationFrame ignores
  // it), and it is dropped when that field no longer holds it (the debouncer was disposed).
  "\nlet __harbrekFrameCount=0;function __harbrekFrameDue(s){return Math.min((s.__harbrekLastFrame??-1e9)+100,s.__harbrekFloodUntil??0)}" +
  "function __harbrekFrame(d,run){const s=d._coreBrowserService,w=s.window;" +
  "const go=()=>{s.__harbrekLastFrame=performance.now();run()};" +
  "const due=__harbrekFrameDue(s)-performance.now();if(due<=0)return w.requestAnimationFrame(go);" +
  "const token=-++__harbrekFrameCount;const wake=()=>{if(d._animationFrame!==token)return;" +
  "const wait=__harbrekFrameDue(s)-performance.now();if(wait>0){w.setTimeout(wake,wait);return}" +
  "d._animationFrame=w.requestAnimationFrame(go)};w.setTimeout(wake,due);return token}\n" +
  "\nfunction __harbrekClearRecycled(line,blank){if(line.length!==blank.length){line.copyFrom(blank);return}" +
  "const to=line._data,from=blank._data,c=from[0],f=from[1],b=from[2];" +
  "for(let i=0;i<from.length;i+=3){to[i]=c;to[i+1]=f;to[i+2]=b}" +
  "line._combined=__harbrekCopyCellMap(line._combined,blank._combined);" +
  "line._extendedAttrs=__harbrekCopyCellMap(line._extendedAttrs,blank._extendedAttrs);line.isWrapped=blank.isWrapped}\n" +
  "\nfunction __harbrekCopyCellMap(own,from){let key;for(key in from)break;" +
  "if(key===void 0){for(key in own)return{};return own}const copy={};for(key in from)copy[key]=from[key];return copy}\n";

export function applyXtermPatches(code: string): string {
  let patched = code;
  for (const patch of XTERM_PATCHES) {
    const found = patched.split(patch.from).length - 1;
    if (found !== 1)
      throw new Error(`The terminal widget's code has changed: a patch's text was found ${found} times (${patch.why})`);
    patched = patched.replace(patch.from, () => patch.to);
  }
  return patched + XTERM_PATCH_HELPERS;
}

const XTERM_MODULE = /[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.mjs$/;

export function xtermPatches(): Plugin {
  return {
    name: "harbrek-xterm-patches",
    enforce: "pre",
    transform(code, id) {
      if (!XTERM_MODULE.test(id.split("?")[0])) return null;
      return { code: applyXtermPatches(code), map: null };
    },
  };
}
