// The two system commands, the only ones that answer outside the desktop shell.
import { invoke, isDesktopShell } from "./core";

export interface BuildInfo {
  version: string;
  desktopShell: boolean;
}

export const PREVIEW_HEALTH_TEXT =
  "Preview mode is ready. Launch the desktop shell to test the command bridge.";

export const PREVIEW_BUILD_INFO: Readonly<BuildInfo> = Object.freeze({
  version: "0.1.0-preview",
  desktopShell: false,
});

export async function healthCheck(): Promise<string> {
  if (!isDesktopShell()) return PREVIEW_HEALTH_TEXT;
  return invoke<string>("health_check");
}

export async function buildInfo(): Promise<BuildInfo> {
  if (!isDesktopShell()) return { ...PREVIEW_BUILD_INFO };
  return invoke<BuildInfo>("build_info");
}
