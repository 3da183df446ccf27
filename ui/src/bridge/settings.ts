// The application settings record.
import { invoke } from "./core";

export type ThemeName = "system" | "light" | "dark" | "solarized-dark" | "one-dark";
export type CursorStyle = "block" | "underline" | "bar";

// The one settings record of the installation (id "default"); every key is written.
export interface Settings {
  id: string;
  theme: ThemeName;
  fontFamily: string;
  fontSize: number;
  cursorStyle: CursorStyle;
  scrollback: number;
  defaultPort: number;
  defaultUser: string | null;
  confirmDisconnect: boolean;
  autoUpdate: boolean;
  telemetry: boolean;
  localShell: string | null;
  restoreTabs: boolean;
  reconnectEnabled: boolean;
  deployEnabled: boolean;
}

// What an update reads: every field but the id; the two texts may be absent or null, and the
// three last switches are on when absent.
export interface SettingsInput {
  theme: ThemeName;
  fontFamily: string;
  fontSize: number;
  cursorStyle: CursorStyle;
  scrollback: number;
  defaultPort: number;
  defaultUser?: string | null;
  confirmDisconnect: boolean;
  autoUpdate: boolean;
  telemetry: boolean;
  localShell?: string | null;
  restoreTabs?: boolean;
  reconnectEnabled?: boolean;
  deployEnabled?: boolean;
}

export function settingsGet(): Promise<Settings> {
  return invoke("settings_get", {});
}

export function settingsUpdate(input: SettingsInput): Promise<Settings> {
  return invoke("settings_update", { input });
}
