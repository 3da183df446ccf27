// The settings dialog's rules: font presets, number fields, and the record that "Save changes" sends.
import type { Settings } from "../stores/settings_store";

export interface FontPreset {
  id: string;
  label: string;
  value: string;
  description: string | null;
}

export const CUSTOM_FONT_ID = "custom";
// Marks the custom choice in the select; never stored.
export const CUSTOM_FONT_VALUE = "__custom__";

export const FONT_PRESETS: readonly FontPreset[] = [
  { id: "jetbrains-mono", label: "JetBrains Mono", value: "JetBrains Mono", description: "Default" },
  { id: "cascadia-code", label: "Cascadia Code", value: "Cascadia Code", description: "Windows Terminal" },
  { id: "cascadia-mono", label: "Cascadia Mono", value: "Cascadia Mono", description: null },
  { id: "fira-code", label: "Fira Code", value: "Fira Code", description: "Ligatures" },
  { id: "source-code-pro", label: "Source Code Pro", value: "Source Code Pro", description: null },
  { id: "ibm-plex-mono", label: "IBM Plex Mono", value: "IBM Plex Mono", description: null },
  { id: "sf-mono", label: "SF Mono", value: "SF Mono", description: "macOS" },
  { id: "consolas", label: "Consolas", value: "Consolas", description: "Windows classic" },
  { id: "menlo", label: "Menlo", value: "Menlo", description: "macOS classic" },
  { id: "ui-monospace", label: "System monospace", value: "ui-monospace", description: null },
  { id: CUSTOM_FONT_ID, label: "Custom font…", value: CUSTOM_FONT_VALUE, description: "Any installed family name" },
];

export function fontOptionLabel(preset: FontPreset): string {
  return preset.description === null ? preset.label : `${preset.label} — ${preset.description}`;
}

// The preset whose value is the trimmed family, else the custom choice.
export function fontOptionFor(family: string): string {
  const trimmed = family.trim();
  const preset = FONT_PRESETS.find((entry) => entry.id !== CUSTOM_FONT_ID && entry.value === trimmed);
  return preset?.id ?? CUSTOM_FONT_ID;
}

// A number field's value: what was typed, or the fallback when it is not a number or is 0.
export function numberOr(typed: string, fallback: number): number {
  const value = Number(typed);
  return typed.trim() === "" || !Number.isFinite(value) || value === 0 ? fallback : value;
}

function trimmedOrNull(value: string | null): string | null {
  const trimmed = value?.trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

// What "Save changes" sends: the working copy with the optional texts trimmed and telemetry off.
export function settingsToSave(working: Settings): Settings {
  return {
    ...working,
    telemetry: false,
    defaultUser: trimmedOrNull(working.defaultUser),
    localShell: trimmedOrNull(working.localShell),
  };
}
