// The self-update rules shared by the banner and the settings panel: checking, downloading and
// installing with progress over the shell's updater, the banner's text, and when the automatic
// check runs.
import type { UpdateProgressEvent, UpdateRelease } from "../bridge/plugins";

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "ready" | "error";

export interface UpdateState {
  status: UpdateStatus;
  version?: string;
  currentVersion?: string;
  notes?: string | null;
  // 0 … 1 while downloading; null while the total length is unknown.
  progress?: number | null;
  error?: string;
}

export const IDLE: Readonly<UpdateState> = Object.freeze({ status: "idle" });

export const DESKTOP_ONLY_MESSAGE = "Updates are available in the desktop app only.";

// The shell's updater as the flow sees it; the page passes the plugin wrappers, tests a fake.
export interface Updater {
  inShell(): boolean;
  check(): Promise<UpdateRelease | null>;
  downloadAndInstall(onProgress: (event: UpdateProgressEvent) => void): Promise<void>;
}

function failure(error: unknown): UpdateState {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return { status: "error", error: message === "" ? "The update failed." : message };
}

function available(release: UpdateRelease): UpdateState {
  return { status: "available", version: release.version, currentVersion: release.currentVersion, notes: release.notes };
}

export async function checkForUpdate(updater: Updater): Promise<UpdateState> {
  if (!updater.inShell()) return { status: "error", error: DESKTOP_ONLY_MESSAGE };
  try {
    const release = await updater.check();
    return release === null ? { status: "up-to-date" } : available(release);
  } catch (error) {
    return failure(error);
  }
}

// Counts the download's reports into a share of the whole: the start gives the total length, each
// chunk adds to the downloaded count. Without a known total there is no share to show (null) until
// the package is installed.
export function progressCounter(report: (progress: number | null) => void): (event: UpdateProgressEvent) => void {
  let total = 0;
  let downloaded = 0;
  return (event) => {
    switch (event.event) {
      case "Started":
        total = event.data.contentLength ?? 0;
        downloaded = 0;
        report(total > 0 ? 0 : null);
        return;
      case "Progress":
        downloaded += event.data.chunkLength;
        if (total > 0) report(Math.min(1, downloaded / total));
        return;
      case "Finished":
        if (total > 0) report(1);
        return;
    }
  };
}

// Checks again (the shell installs the release its last check found), then downloads, verifies and
// installs it.
export async function installUpdate(updater: Updater, onProgress?: (progress: number | null) => void): Promise<UpdateState> {
  if (!updater.inShell()) return { status: "error", error: DESKTOP_ONLY_MESSAGE };
  try {
    const release = await updater.check();
    if (release === null) return { status: "up-to-date" };
    await updater.downloadAndInstall(progressCounter(onProgress ?? (() => {})));
    return { status: "ready", version: release.version, currentVersion: release.currentVersion };
  } catch (error) {
    return failure(error);
  }
}

export function bannerShown(state: UpdateState): boolean {
  return state.status === "available" || state.status === "downloading" || state.status === "ready";
}

// The percentage shows only while the total length is known.
export function bannerText(state: UpdateState): string {
  if (state.status === "ready") return "Update ready — restart to finish.";
  const text = `Update ${state.version ?? ""} available`;
  if (state.status !== "downloading" || state.progress == null) return text;
  return `${text} (${Math.round(state.progress * 100)}%)`;
}

export interface AutoUpdateSource {
  // Whether the stored settings have been answered (or could not be read), and the switch.
  read(): { settled: boolean; autoUpdate: boolean };
  subscribe(listener: () => void): () => void;
}

// Runs the automatic check: once when the stored settings are first known with the switch on, and
// again whenever the switch is turned on later; turning it off stops a check under way. Answers the
// function that stops following the settings.
export function followAutoUpdate(source: AutoUpdateSource, check: () => void, stop: () => void): () => void {
  let known = false;
  let on = false;
  const step = () => {
    const { settled, autoUpdate } = source.read();
    if (!settled) return;
    if (known && autoUpdate === on) return;
    known = true;
    on = autoUpdate;
    if (on) check();
    else stop();
  };
  step();
  return source.subscribe(step);
}
