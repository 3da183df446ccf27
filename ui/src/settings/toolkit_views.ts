// The rules of the "Marketplace" and "Local toolkits" settings subsections: which catalogue entries
// count as installed and the lines they show for entries, loaded toolkits and a previewed manifest.
import type { InstalledToolkit, MarketplaceCatalogEntry, MarketplaceInstall, ToolkitManifest } from "../bridge";

// A field of a loose record as the page shows it; a missing one shows nothing.
export function shown(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

function listLength(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// The catalogue ids that have an install record. A record outlives the unloading of its toolkit,
// so an entry once installed stays installed.
export function installedCatalogIds(installs: readonly MarketplaceInstall[]): ReadonlySet<string> {
  return new Set(installs.flatMap((install) => (typeof install.catalogId === "string" ? [install.catalogId] : [])));
}

// An entry's second hint line: its author, then its tags when it has any.
export function catalogAuthorLine(entry: MarketplaceCatalogEntry): string {
  const tags = Array.isArray(entry.tags) ? entry.tags.map(shown) : [];
  return tags.length === 0 ? shown(entry.author) : `${shown(entry.author)} · ${tags.join(", ")}`;
}

// A loaded toolkit's hint line: what it contributes and its signature status as the backend gave it.
export function toolkitCountsLine(toolkit: InstalledToolkit): string {
  const contributes = record(toolkit.contributes);
  const snippets = listLength(contributes.snippets);
  const prompts = listLength(contributes.prompts);
  return `${snippets} snippets · ${prompts} prompts · ${shown(toolkit.signatureStatus)}`;
}

export function permissionsLine(manifest: ToolkitManifest): string {
  const permissions = record(manifest.permissions);
  const flag = (name: string) => String(permissions[name] === true);
  return `Permissions: snippets=${flag("snippets")}, prompts=${flag("prompts")}, tools=${flag("tools")}`;
}

// Without an organization signing key the loader stores a signed toolkit unchecked, so the line
// promises a check only for that case.
export function signatureLine(manifest: ToolkitManifest): string {
  return typeof manifest.signature === "string" && manifest.signature !== ""
    ? "Signature present — verified on load when an organization signing key is set."
    : "Unsigned toolkit (allowed in OSS builds).";
}
