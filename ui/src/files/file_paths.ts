// The file manager's pure helpers: parent folders, breadcrumbs, size labels, the endpoint and items a
// pane sends to the backend, and the copy's result line.
import type { FileEndpoint, TransferCounts, TransferItem } from "../bridge";
import { isBlank } from "../terminal/password_cache";

export type Protocol = "local" | "sftp" | "ftp";

export interface FileEntry {
  name: string;
  path: string;
  kind: string;
  size: number | null;
}

// The fields of a pane that decide what it sends; the full pane record lives in the view.
export interface EndpointFields {
  protocol: Protocol;
  hostId: string | null;
  path: string;
  password: string;
  address: string;
  port: string;
  username: string;
  ftpPassword: string;
}

export interface Crumb {
  label: string;
  path: string;
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;
const DEFAULT_FTP_PORT = 21;

// "dir" is an older name of a folder.
export function isFolder(entry: Pick<FileEntry, "kind">): boolean {
  return entry.kind === "directory" || entry.kind === "dir";
}

// The folder above `path`; the root, an empty path and the home folder "~" all give "/".
export function parentPath(path: string): string {
  const trimmed = path.trim().replace(/\/+$/, "");
  if (trimmed === "" || trimmed === "~") return "/";
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

export function canGoUp(path: string): boolean {
  return path !== "" && path !== "/";
}

// "/" for the root, then one crumb per part of the path, each pointing to the folder it names.
export function breadcrumbs(path: string): Crumb[] {
  const parts = (path === "" ? "/" : path).split("/").filter((part) => part !== "");
  return [
    { label: "/", path: "/" },
    ...parts.map((part, index) => ({ label: part, path: `/${parts.slice(0, index + 1).join("/")}` })),
  ];
}

// Nothing when unknown; bytes below 1 KB; KB with one decimal below 10 KB; MB and GB with one.
export function formatSize(size: number | null | undefined): string {
  if (typeof size !== "number" || !Number.isFinite(size)) return "";
  if (size < KB) return `${size} B`;
  if (size < MB) {
    const kb = size / KB;
    return kb < 10 ? `${kb.toFixed(1)} KB` : `${kb.toFixed(0)} KB`;
  }
  if (size < GB) return `${(size / MB).toFixed(1)} MB`;
  return `${(size / GB).toFixed(1)} GB`;
}

export function ftpPort(field: string): number {
  const port = Math.trunc(Number(field.trim()));
  return Number.isFinite(port) && port !== 0 ? port : DEFAULT_FTP_PORT;
}

// The SSH password sends exactly as typed (the terminal does the same), else the one cached for
// the host; a blank text counts as none.
export function sftpPassword(typed: string, cached: string | null): string | null {
  if (!isBlank(typed)) return typed;
  if (cached !== null && !isBlank(cached)) return cached;
  return null;
}

export function endpointOf(pane: EndpointFields, cached: string | null): FileEndpoint {
  switch (pane.protocol) {
    case "local":
      return { protocol: "local", path: pane.path };
    case "sftp":
      return {
        protocol: "sftp",
        path: pane.path === "" ? "/" : pane.path,
        hostId: pane.hostId,
        password: sftpPassword(pane.password, cached),
      };
    case "ftp":
      return {
        protocol: "ftp",
        path: pane.path === "" ? "/" : pane.path,
        address: pane.address.trim(),
        port: ftpPort(pane.port),
        username: pane.username.trim(),
        password: pane.ftpPassword,
      };
  }
}

export function checkedItems(entries: readonly FileEntry[], selected: readonly string[]): TransferItem[] {
  const checked = new Set(selected);
  return entries.filter((entry) => checked.has(entry.path)).map(({ path, name, kind }) => ({ path, name, kind }));
}

export function copyMessage(counts: TransferCounts): string {
  const files = typeof counts.files === "number" ? counts.files : 0;
  const directories = typeof counts.directories === "number" ? counts.directories : 0;
  return directories > 0 ? `Copied ${files} files and ${directories} folders.` : `Copied ${files} files.`;
}

// A listing entry as the backend sends it; anything malformed is dropped.
export function readEntries(value: unknown): FileEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    if (typeof item !== "object" || item === null) return [];
    const { name, path, kind, size } = item as Record<string, unknown>;
    if (typeof name !== "string" || typeof path !== "string" || typeof kind !== "string") return [];
    return [{ name, path, kind, size: typeof size === "number" ? size : null }];
  });
}
