// Toolkits loaded from folders and the local marketplace catalogue.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

// Not built yet in the backend, so still loose: toolkits and the marketplace.
export type InstalledToolkit = JsonRecord;
export type ToolkitManifest = JsonRecord;
export type ToolkitPrompt = JsonRecord;
export type MarketplaceCatalogEntry = JsonRecord;
export type MarketplaceInstall = JsonRecord;

export function toolkitsList(): Promise<InstalledToolkit[]> {
  return invoke("toolkits_list", {});
}

export function toolkitManifestPreview(sourcePath: string): Promise<ToolkitManifest> {
  return invoke("toolkit_manifest_preview", { sourcePath });
}

export function toolkitLoad(sourcePath: string): Promise<InstalledToolkit> {
  return invoke("toolkit_load", { sourcePath });
}

export function toolkitLoadSample(): Promise<InstalledToolkit> {
  return invoke("toolkit_load_sample", {});
}

export function toolkitUnload(id: string): Promise<null> {
  return invoke("toolkit_unload", { id });
}

export function toolkitPromptsList(): Promise<ToolkitPrompt[]> {
  return invoke("toolkit_prompts_list", {});
}

export function marketplaceCatalogList(): Promise<MarketplaceCatalogEntry[]> {
  return invoke("marketplace_catalog_list", {});
}

export function marketplaceInstallsList(): Promise<MarketplaceInstall[]> {
  return invoke("marketplace_installs_list", {});
}

export function marketplaceInstall(catalogId: string): Promise<InstalledToolkit> {
  return invoke("marketplace_install", { catalogId });
}
