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
];

// Appended to the module: what the patches call. __harbrekClearRecycled gives the recycled line the
// blank line's cells, maps and wrap as copyFrom did (the blank line has one cell throughout; a line
// of another width goes through copyFrom); __harbrekCopyCellMap answers `own` when both maps are
// empty, a fresh empty map when only `from` is, and otherwise a copy of `from`.
export const XTERM_PATCH_HELPERS =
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
