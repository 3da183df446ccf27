// Folder listings, copies, new folders and deletions on this computer, SFTP and FTP endpoints.
import { invoke } from "./core";

// This computer, a saved host over SFTP or an FTP server. An absent or null optional key is none.
export interface FileEndpoint {
  protocol: "local" | "sftp" | "ftp";
  // The folder or file on that endpoint; may be empty.
  path: string;
  // SFTP: the saved host.
  hostId?: string | null;
  // SFTP: typed for this one operation and never stored. FTP: the login password.
  password?: string | null;
  // FTP only.
  address?: string | null;
  port?: number | null;
  username?: string | null;
}

// A selected item: its full path on its endpoint, its name as listed, and its kind ("directory" or
// "dir" for a folder, "symlink", anything else a file).
export interface TransferItem {
  path: string;
  name: string;
  kind: string;
}

// The destination's path is the folder that receives the items.
export interface TransferRequest {
  source: FileEndpoint;
  items: TransferItem[];
  destination: FileEndpoint;
}

export type FileEntryKind = "directory" | "symlink" | "file";

// One entry of a listing; size is null when unknown.
export interface FileListEntry {
  name: string;
  path: string;
  kind: FileEntryKind;
  size: number | null;
}

export interface FileListResponse {
  path: string;
  entries: FileListEntry[];
  truncated: boolean;
}

// Files written, folders made or found, and items left out (local special files).
export interface TransferCounts {
  files: number;
  directories: number;
  skipped: number;
}

export function filesList(endpoint: FileEndpoint): Promise<FileListResponse> {
  return invoke("files_list", { endpoint });
}

export function filesTransfer(request: TransferRequest): Promise<TransferCounts> {
  return invoke("files_transfer", { request });
}

export function filesMkdir(endpoint: FileEndpoint, name: string): Promise<unknown> {
  return invoke("files_mkdir", { request: { endpoint, name } });
}

export function filesDelete(endpoint: FileEndpoint, items: TransferItem[]): Promise<unknown> {
  return invoke("files_delete", { request: { endpoint, items } });
}
