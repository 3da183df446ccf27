// The page's copy of the saved hosts and groups; the frame reads it for the counts and the empty pane.
import { createStore } from "zustand/vanilla";
import { groupsList, hostsList } from "../bridge";
import { type LoadStatus, messageOf } from "./settings_store";

export interface Host {
  id: string;
  label: string;
  address: string;
  port: number;
  username: string;
  groupId: string | null;
  tags: string[];
  notes: string | null;
  authMethod: "password" | "key" | "agent";
  keyId: string | null;
  color: string | null;
  proxyJumpHostId: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
}

export interface Group {
  id: string;
  name: string;
  color: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface HostState {
  hosts: Host[];
  groups: Group[];
  status: LoadStatus;
  error: string | null;
  refresh(): Promise<void>;
}

export const hostStore = createStore<HostState>()((set) => ({
  hosts: [],
  groups: [],
  status: "idle",
  error: null,

  async refresh() {
    set({ status: "loading", error: null });
    try {
      const [hosts, groups] = await Promise.all([hostsList(), groupsList()]);
      set({ hosts: hosts as unknown as Host[], groups: groups as unknown as Group[], status: "ready" });
    } catch (error) {
      set({ status: "error", error: messageOf(error) ?? "A host management command failed." });
    }
  },
}));

export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}
