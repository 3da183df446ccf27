// Every kind of tab in one registry: its role, titles, icon, the view it shows and how it comes
// back from the stored tab list. A new view is one entry here plus its own folder.
//
// The views named here read the tab store, which reads this registry: read it inside functions
// only, never while modules load.
import { FolderOpen, type LucideIcon, Network, Rocket, Server, SquareTerminal } from "lucide-react";
import type { ComponentType } from "react";
import type { Host, SessionStatus } from "../bridge";
import { DeployTabBody } from "../deploy/deploy_panel";
import { FilesTabBody } from "../files/files_tab";
import { PortForwardsTabBody } from "../forwards/forwards_tab";
import { SplitWorkspace } from "../shell/split_workspace";
import type { TabRecord } from "./tab_model";

// What the terminal stage hands each tab's view.
export interface TabBodyProps {
  tab: TabRecord;
  // The tab is the one shown.
  visible: boolean;
  // Connects a saved host into a pane of a terminal tab.
  onConnectHost(host: Host, tabId: string, paneId: string): void;
}

export interface TabBody {
  component: ComponentType<TabBodyProps>;
  // "always": mounted while the tab is open and hidden while another is shown, so it keeps its
  // state (terminals and their streams, folders, checks, passwords); "active": mounted only while
  // the tab is shown.
  mount: "always" | "active";
  // Shown only for a tab that has a host.
  needsHost?: boolean;
}

export interface TabTitle {
  // A tool tab opened for a host is titled with the host's label and this; a stored title without
  // it gets it back, and the host's label is the stored title without it.
  suffix?: string;
  // A tool tab not named after its host: its title and host label when it opens.
  fixed?: string;
  // The terminal toolbar's banner; a tool tab's is followed by " — " and its host label.
  banner?: string;
}

export interface RestoreRule {
  // The stored host id comes back (a blank one as none); otherwise the tab has no host.
  keepsHost: boolean;
  // The status of each restored pane.
  paneStatus: SessionStatus;
}

export interface TabKindEntry {
  // A terminal tab holds up to four split panes of SSH or local sessions; a tool tab holds one
  // view, for one host or none.
  role: "terminal" | "tool";
  title: TabTitle;
  icon: LucideIcon;
  // Null while the kind has no view of its own yet.
  body: TabBody | null;
  restore: RestoreRule;
  // Added to the question before closing a tab of this kind with a live session.
  closeNote?: string;
  // A tool tab whose view works on its linked session: the link follows the host's SSH session
  // (see the tab store).
  followsSession?: boolean;
}

const terminalBody: TabBody = { component: SplitWorkspace, mount: "always" };

// In the order the stage mounts their views.
const TAB_KINDS = {
  ssh: {
    role: "terminal",
    title: {},
    icon: Server,
    body: terminalBody,
    restore: { keepsHost: true, paneStatus: "disconnected" },
  },
  local: {
    role: "terminal",
    title: { banner: "Local shell — runs on this machine" },
    icon: SquareTerminal,
    body: terminalBody,
    restore: { keepsHost: false, paneStatus: "disconnected" },
    closeNote: " and kill the local shell",
  },
  sftp: {
    role: "tool",
    title: { suffix: " (SFTP)", banner: "Files" },
    icon: FolderOpen,
    body: { component: FilesTabBody, mount: "always", needsHost: true },
    restore: { keepsHost: true, paneStatus: "connected" },
  },
  forwards: {
    role: "tool",
    title: { suffix: " (Forwards)", banner: "SSH port forwards" },
    icon: Network,
    body: { component: PortForwardsTabBody, mount: "active" },
    restore: { keepsHost: true, paneStatus: "connected" },
    followsSession: true,
  },
  deploy: {
    role: "tool",
    title: { fixed: "Deploy", banner: "Deploy" },
    icon: Rocket,
    body: { component: DeployTabBody, mount: "active" },
    restore: { keepsHost: false, paneStatus: "disconnected" },
  },
} satisfies Record<string, TabKindEntry>;

export type TabKind = keyof typeof TAB_KINDS;

// The kinds whose tabs hold one view.
export type ToolKind = { [K in TabKind]: (typeof TAB_KINDS)[K]["role"] extends "tool" ? K : never }[TabKind];

export function tabKind(kind: TabKind): TabKindEntry {
  return TAB_KINDS[kind];
}

export function isTabKind(value: unknown): value is TabKind {
  return typeof value === "string" && Object.hasOwn(TAB_KINDS, value);
}

export function tabKinds(): TabKind[] {
  return Object.keys(TAB_KINDS) as TabKind[];
}
