// One pane of the file manager: its record, how it starts, what choosing an endpoint does to it, and
// what a reload of it asks the backend (or why it asks nothing).
import type { FileEndpoint } from "../bridge";
import type { Host } from "../stores/host_store";
import { cachedPassword, isBlank } from "../terminal/password_cache";
import { type EndpointFields, type FileEntry, endpointOf } from "./file_paths";

export type Side = "Left" | "Right";

export interface PaneState extends EndpointFields {
  pathDraft: string;
  connected: boolean;
  entries: FileEntry[];
  selected: string[];
  busy: boolean;
  error: string | null;
  truncated: boolean;
  folderName: string;
  confirmDelete: boolean;
  refreshToken: number;
}

// The last folder an SFTP pane showed, by host id: where that host's next Files tab starts.
const rememberedPaths = new Map<string, string>();

export function rememberPath(hostId: string, path: string): void {
  rememberedPaths.set(hostId, path);
}

export function rememberedPath(hostId: string): string | null {
  return rememberedPaths.get(hostId) ?? null;
}

const BLANK: PaneState = {
  protocol: "local",
  hostId: null,
  path: "",
  pathDraft: "",
  password: "",
  address: "",
  port: "21",
  username: "",
  ftpPassword: "",
  connected: false,
  entries: [],
  selected: [],
  busy: false,
  error: null,
  truncated: false,
  folderName: "",
  confirmDelete: false,
  refreshToken: 0,
};

export function localPane(): PaneState {
  return { ...BLANK };
}

// SFTP on the host at its remembered folder, else the root.
export function sftpPane(hostId: string, from: PaneState = BLANK): PaneState {
  const path = rememberedPath(hostId) ?? "/";
  return { ...choose(from, { kind: "host", hostId }), path, pathDraft: path };
}

export type EndpointChoice = { kind: "local" } | { kind: "host"; hostId: string } | { kind: "ftp" };

// The pane after the user picks an endpoint in its select; the FTP login fields are kept.
export function choose(pane: PaneState, choice: EndpointChoice): PaneState {
  const cleared = { connected: false, selected: [], error: null, confirmDelete: false };
  switch (choice.kind) {
    case "local":
      return { ...pane, ...cleared, protocol: "local", hostId: null, path: "", pathDraft: "" };
    case "host":
      return {
        ...pane,
        ...cleared,
        protocol: "sftp",
        hostId: choice.hostId,
        path: "/",
        pathDraft: "/",
        password: cachedPassword(choice.hostId) ?? "",
      };
    case "ftp":
      return { ...pane, ...cleared, protocol: "ftp", hostId: null, path: "/", pathDraft: "/", entries: [], truncated: false };
  }
}

export function choiceValue(pane: Pick<PaneState, "protocol" | "hostId">): string {
  if (pane.protocol === "sftp") return `host:${pane.hostId ?? ""}`;
  return pane.protocol;
}

export function choiceOf(value: string): EndpointChoice {
  if (value.startsWith("host:")) return { kind: "host", hostId: value.slice("host:".length) };
  return value === "ftp" ? { kind: "ftp" } : { kind: "local" };
}

// What a reload does: ask for the listing of an endpoint, or set the pane without asking.
export type ListingPlan =
  | { kind: "list"; endpoint: FileEndpoint }
  | { kind: "skip"; changes: Partial<PaneState> };

export function planListing(pane: PaneState, hosts: readonly Host[], desktop: boolean): ListingPlan {
  if (!desktop) return { kind: "skip", changes: { entries: [], error: null } };
  if (pane.protocol === "ftp" && !pane.connected) return { kind: "skip", changes: { entries: [] } };
  if (pane.protocol === "sftp") {
    // Whatever the pane showed before belongs to another endpoint or folder: it goes too.
    const unlisted = { entries: [], truncated: false, selected: [] };
    const host = hosts.find((entry) => entry.id === pane.hostId);
    if (host === undefined) return { kind: "skip", changes: { ...unlisted, error: "Choose a saved server." } };
    const cached = cachedPassword(host.id);
    if (host.authMethod === "password" && isBlank(pane.password) && (cached === null || isBlank(cached))) {
      return { kind: "skip", changes: { ...unlisted, error: "Enter the SSH password, then refresh." } };
    }
    return { kind: "list", endpoint: endpointOf(pane, cached) };
  }
  return { kind: "list", endpoint: endpointOf(pane, null) };
}

export function paneEndpoint(pane: PaneState): FileEndpoint {
  return endpointOf(pane, pane.protocol === "sftp" && pane.hostId !== null ? cachedPassword(pane.hostId) : null);
}
