// Folder listings, copies, new folders and deletions on this computer, SFTP and FTP endpoints.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type FileEndpoint = JsonRecord;
export type TransferItem = JsonRecord;
export type TransferRequest = JsonRecord;
export type FileListResponse = JsonRecord;
export type TransferCounts = JsonRecord;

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
