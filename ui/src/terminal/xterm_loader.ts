// Loads the terminal widget and its two add-ons on first use, as separate modules, once.
import type { FitAddon } from "@xterm/addon-fit";
import type { WebLinksAddon } from "@xterm/addon-web-links";
import type { Terminal } from "@xterm/xterm";

export interface XtermModules {
  Terminal: typeof Terminal;
  FitAddon: typeof FitAddon;
  WebLinksAddon: typeof WebLinksAddon;
}

let loading: Promise<XtermModules> | null = null;
// How many times the modules were fetched: once, unless a failed fetch is tried again.
let fetches = 0;

export function xtermFetchCount(): number {
  return fetches;
}

export function loadXterm(): Promise<XtermModules> {
  if (loading === null) fetches += 1;
  loading ??= Promise.all([import("@xterm/xterm"), import("@xterm/addon-fit"), import("@xterm/addon-web-links")]).then(
    ([xterm, fit, links]) => ({ Terminal: xterm.Terminal, FitAddon: fit.FitAddon, WebLinksAddon: links.WebLinksAddon }),
    (error: unknown) => {
      // A later pane may try again.
      loading = null;
      throw error;
    },
  );
  return loading;
}
