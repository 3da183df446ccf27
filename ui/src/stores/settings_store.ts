// The page's copy of the application settings record, read at start and saved through the backend.
import { createStore } from "zustand/vanilla";
import { type CursorStyle, type Settings, settingsGet, settingsUpdate } from "../bridge";

export type { CursorStyle, Settings };

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  id: "default",
  theme: "dark",
  fontFamily: "JetBrains Mono",
  fontSize: 14,
  cursorStyle: "block",
  scrollback: 10000,
  defaultPort: 22,
  defaultUser: null,
  confirmDisconnect: true,
  autoUpdate: true,
  telemetry: false,
  localShell: null,
  restoreTabs: true,
  reconnectEnabled: true,
  deployEnabled: true,
});

export type LoadStatus = "idle" | "loading" | "ready" | "error";

export interface SettingsState {
  settings: Settings;
  status: LoadStatus;
  error: string | null;
  refresh(): Promise<void>;
  // Saves the given fields (an `id` among them is ignored by the backend); telemetry is always off.
  update(input: Omit<Settings, "id"> | Settings): Promise<Settings>;
}

export const settingsStore = createStore<SettingsState>()((set) => ({
  settings: { ...DEFAULT_SETTINGS },
  status: "idle",
  error: null,

  async refresh() {
    set({ status: "loading", error: null });
    try {
      const settings = await settingsGet();
      set({ settings, status: "ready" });
    } catch (error) {
      set({ status: "error", error: messageOf(error) ?? "A settings command failed." });
    }
  },

  async update(input) {
    const settings = await settingsUpdate({ ...input, telemetry: false });
    set({ settings, status: "ready" });
    return settings;
  },
}));

// The stored settings have been answered, or could not be read (the defaults then apply).
export function settingsSettled(state: Pick<SettingsState, "status">): boolean {
  return state.status === "ready" || state.status === "error";
}

export function messageOf(error: unknown): string | null {
  if (error instanceof Error && error.message !== "") return error.message;
  return null;
}
