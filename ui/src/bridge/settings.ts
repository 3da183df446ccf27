// The application settings record.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type Settings = JsonRecord;
export type SettingsInput = JsonRecord;

export function settingsGet(): Promise<Settings> {
  return invoke("settings_get", {});
}

export function settingsUpdate(input: SettingsInput): Promise<Settings> {
  return invoke("settings_update", { input });
}
