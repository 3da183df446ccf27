// The update banner's state: the automatic check, the download and install it offers, and the
// restart once the update is ready.
import { createStore } from "zustand/vanilla";
import { isDesktopShell } from "../bridge";
import { processRestart, updaterCheck, updaterDownloadAndInstall } from "../bridge/plugins";
import { IDLE, type UpdateState, type Updater, checkForUpdate, followAutoUpdate, installUpdate } from "../shell/update_flow";
import { noticeStore } from "./notice_store";
import { settingsSettled, settingsStore } from "./settings_store";

export const shellUpdater: Updater = {
  inShell: isDesktopShell,
  check: updaterCheck,
  downloadAndInstall: updaterDownloadAndInstall,
};

export interface UpdateBannerState {
  update: UpdateState;
  restarting: boolean;
  // The automatic check: shows the banner and a notice when an update is found.
  check(): Promise<void>;
  // Drops the answer of a check under way.
  stop(): void;
  install(): Promise<void>;
  restart(): Promise<void>;
}

// Counts checks, so that only the answer of the latest one still wanted is taken.
let checkCount = 0;

export const updateStore = createStore<UpdateBannerState>()((set, get) => ({
  update: IDLE,
  restarting: false,

  async check() {
    // A download under way, or an update waiting for the restart, is not checked over.
    const { status } = get().update;
    if (status === "downloading" || status === "ready") return;
    const mine = ++checkCount;
    set({ update: { status: "checking" } });
    const update = await checkForUpdate(shellUpdater);
    if (mine !== checkCount) return;
    set({ update });
    if (update.status === "available") {
      noticeStore.getState().push({
        title: `Update ${update.version ?? ""} available`,
        description: "Install from Settings or the banner below.",
        tone: "info",
      });
    }
  },

  stop() {
    ++checkCount;
    if (get().update.status === "checking") set({ update: IDLE });
  },

  async install() {
    const found = get().update;
    if (found.status !== "available") return;
    ++checkCount;
    set({ update: { ...found, status: "downloading", progress: null } });
    const update = await installUpdate(shellUpdater, (progress) => {
      const current = get().update;
      if (current.status === "downloading") set({ update: { ...current, progress } });
    });
    set({ update });
  },

  async restart() {
    if (!isDesktopShell() || get().restarting) return;
    set({ restarting: true });
    try {
      await processRestart();
    } catch {
      set({ restarting: false });
    }
  },
}));

let following = false;

// Inside the desktop shell, once for the page: the automatic check follows the "autoUpdate" setting.
export function startAutoUpdateCheck(): void {
  if (following || !isDesktopShell()) return;
  following = true;
  followAutoUpdate(
    {
      read: () => {
        const state = settingsStore.getState();
        return { settled: settingsSettled(state), autoUpdate: state.settings.autoUpdate };
      },
      subscribe: (listener) => settingsStore.subscribe(listener),
    },
    () => void updateStore.getState().check(),
    () => updateStore.getState().stop(),
  );
}
