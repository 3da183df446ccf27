// The shell's own plugin commands the page uses: the updater's check and combined download and
// install, the restart of the application and the native open dialog.
import { AppCommandError, PREVIEW_MESSAGE, subscribe, toAppCommandError } from "./core";

// What updater "check" answers for a release newer than the running program.
export interface UpdateRelease {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

// One progress report of updater "download_and_install", on the event name the page chose.
export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

async function callPlugin<T>(plugin: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window === "undefined" ? undefined : window.__HARBREK_BRIDGE__;
  if (bridge === undefined) throw new AppCommandError(PREVIEW_MESSAGE, "PREVIEW");
  try {
    return (await bridge.plugin(plugin, command, args)) as T;
  } catch (rejection) {
    throw toAppCommandError(rejection);
  }
}

// Null when the program is up to date. The shell remembers the release for the download after it.
export async function updaterCheck(): Promise<UpdateRelease | null> {
  return (await callPlugin<UpdateRelease | null>("updater", "check")) ?? null;
}

// Each download gets an event name of its own, so a late report of an earlier one never counts.
let downloadCount = 0;

// Downloads the release the last check found, verifies its signature and installs it; resolves once
// installed. The progress reports are subscribed before the download starts.
export async function updaterDownloadAndInstall(onProgress: (event: UpdateProgressEvent) => void): Promise<void> {
  const progressEvent = `harbrek://update-progress/${++downloadCount}`;
  const stop = await subscribe<UpdateProgressEvent>(progressEvent, onProgress);
  try {
    await callPlugin<null>("updater", "download_and_install", { progressEvent });
  } finally {
    stop();
  }
}

export async function processRestart(): Promise<void> {
  await callPlugin<null>("process", "restart");
}

// What the shell's open dialog takes: a folder or files, one or several, an optional title and
// starting folder.
export interface DialogOpenOptions {
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
}

// The native open dialog: the chosen path, a list of paths when several may be chosen, or null when
// the user cancelled.
export async function dialogOpen(options: DialogOpenOptions & { multiple: false }): Promise<string | null>;
export async function dialogOpen(options: DialogOpenOptions & { multiple: true }): Promise<string[] | null>;
export async function dialogOpen(options: DialogOpenOptions): Promise<string | string[] | null> {
  const args: Record<string, unknown> = { directory: options.directory, multiple: options.multiple };
  if (options.title !== undefined) args.title = options.title;
  if (options.defaultPath !== undefined) args.defaultPath = options.defaultPath;
  return (await callPlugin<string | string[] | null>("dialog", "open", args)) ?? null;
}
