// The host catalogue store: the page's copy of the saved hosts and groups, and the operations that
// change them through the catalogue commands. Only refresh records its failure here; the other
// operations hand theirs to the caller.
import { type StoreApi, createStore } from "zustand/vanilla";
import {
  AppCommandError,
  type AuthMethod,
  type Group,
  type GroupInput as GroupRecordInput,
  type Host,
  type HostInput as HostRecordInput,
  groupsCreate,
  groupsDelete,
  groupsList,
  groupsReorder,
  groupsUpdate,
  hostsCreate,
  hostsDelete,
  hostsList,
  hostsReorder,
  hostsTouch,
  hostsUpdate,
} from "../bridge";
import { type LoadStatus, messageOf } from "./settings_store";

export type { AuthMethod, Group, Host };

// What create and update send: every key present, null where empty.
export type HostInput = Required<HostRecordInput>;
export type GroupInput = Required<GroupRecordInput>;

export interface HostState {
  hosts: Host[];
  groups: Group[];
  status: LoadStatus;
  error: string | null;
  refresh(): Promise<void>;
  createHost(input: HostInput): Promise<Host>;
  updateHost(id: string, input: HostInput): Promise<Host>;
  deleteHost(id: string): Promise<void>;
  duplicateHost(id: string): Promise<Host>;
  touchHost(id: string): Promise<Host>;
  reorderHosts(orderedIds: string[]): Promise<void>;
  createGroup(input: GroupInput): Promise<Group>;
  updateGroup(id: string, input: GroupInput): Promise<Group>;
  deleteGroup(id: string): Promise<void>;
  reorderGroups(orderedIds: string[]): Promise<void>;
}

export function hostInputOf(host: Host): HostInput {
  return {
    label: host.label,
    address: host.address,
    port: host.port,
    username: host.username,
    groupId: host.groupId,
    tags: [...host.tags],
    notes: host.notes,
    authMethod: host.authMethod,
    keyId: host.keyId,
    color: host.color,
    proxyJumpHostId: host.proxyJumpHostId,
  };
}

// The records named in the list, in list order with sortOrder = index, then every other record in
// its former order.
export function reordered<T extends { id: string; sortOrder: number }>(records: readonly T[], orderedIds: readonly string[]): T[] {
  const byId = new Map(records.map((record) => [record.id, record]));
  const named = orderedIds.flatMap((id, index) => {
    const record = byId.get(id);
    return record === undefined ? [] : [{ ...record, sortOrder: index }];
  });
  const listed = new Set(orderedIds);
  return [...named, ...records.filter((record) => !listed.has(record.id))];
}

const replaceById = <T extends { id: string }>(records: readonly T[], next: T) =>
  records.map((record) => (record.id === next.id ? next : record));

type Catalogue = Pick<HostState, "hosts" | "groups">;

// What the create, update and touch operations of one list share: the command answers the saved
// record, which goes into the list after the others when it is new, in place of the old one otherwise.
function recordKeeper<K extends keyof Catalogue>(set: StoreApi<HostState>["setState"], list: K) {
  type Item = Catalogue[K][number];
  const keep = async (answer: Promise<Item>, merge: (records: readonly Item[], record: Item) => Item[]) => {
    const record = await answer;
    set((state) => ({ [list]: merge(state[list], record) }) as Partial<Catalogue>);
    return record;
  };
  return {
    created: (answer: Promise<Item>) => keep(answer, (records, record) => [...records, record]),
    updated: (answer: Promise<Item>) => keep(answer, replaceById),
  };
}

export const hostStore = createStore<HostState>()((set, get) => {
  const hostRecords = recordKeeper(set, "hosts");
  const groupRecords = recordKeeper(set, "groups");
  return {
    hosts: [],
    groups: [],
    status: "idle",
    error: null,

    async refresh() {
      set({ status: "loading", error: null });
      try {
        const [hosts, groups] = await Promise.all([hostsList(), groupsList()]);
        set({ hosts, groups, status: "ready" });
      } catch (error) {
        set({ status: "error", error: messageOf(error) ?? "A host management command failed." });
      }
    },

    async createHost(input) {
      return hostRecords.created(hostsCreate({ ...input }));
    },

    async updateHost(id, input) {
      return hostRecords.updated(hostsUpdate(id, { ...input }));
    },

    async deleteHost(id) {
      await hostsDelete(id);
      set((state) => ({ hosts: state.hosts.filter((host) => host.id !== id) }));
    },

    async duplicateHost(id) {
      const original = get().hosts.find((host) => host.id === id);
      if (original === undefined) throw new AppCommandError("Host was not found.", "NOT_FOUND");
      return get().createHost({ ...hostInputOf(original), label: `${original.label} (copy)` });
    },

    async touchHost(id) {
      return hostRecords.updated(hostsTouch(id));
    },

    async reorderHosts(orderedIds) {
      await hostsReorder(orderedIds);
      set((state) => ({ hosts: reordered(state.hosts, orderedIds) }));
    },

    async createGroup(input) {
      return groupRecords.created(groupsCreate({ ...input }));
    },

    async updateGroup(id, input) {
      return groupRecords.updated(groupsUpdate(id, { ...input }));
    },

    async deleteGroup(id) {
      await groupsDelete(id);
      set((state) => ({
        groups: state.groups.filter((group) => group.id !== id),
        hosts: state.hosts.map((host) => (host.groupId === id ? { ...host, groupId: null } : host)),
      }));
    },

    async reorderGroups(orderedIds) {
      await groupsReorder(orderedIds);
      set((state) => ({ groups: reordered(state.groups, orderedIds) }));
    },
  };
});

export function countLabel(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}
