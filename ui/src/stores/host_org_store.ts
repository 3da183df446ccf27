// The sidebar's organisation state (query, group, tag, sort mode), read from local storage when the
// sidebar first mounts and written back on every change.
import { createStore } from "zustand/vanilla";
import { EMPTY_ORG, HOST_ORG_STORAGE_KEY, type HostOrg, nextSortMode, parseHostOrg, serializeHostOrg } from "../hosts/host_org";
import { readStorage, writeStorage } from "../lib/storage";

export interface HostOrgState extends HostOrg {
  hydrated: boolean;
  hydrate(): void;
  setQuery(query: string): void;
  setGroupId(groupId: string | null): void;
  setTag(tag: string | null): void;
  cycleSortMode(): void;
  // Empties query, group and tag; the sort mode stays.
  clear(): void;
}

export const hostOrgStore = createStore<HostOrgState>()((set, get) => {
  const change = (fields: Partial<HostOrg>) => {
    set(fields);
    const { query, groupId, tag, sortMode } = get();
    writeStorage(HOST_ORG_STORAGE_KEY, serializeHostOrg({ query, groupId, tag, sortMode }));
  };
  return {
    ...EMPTY_ORG,
    hydrated: false,
    hydrate() {
      if (get().hydrated) return;
      set({ ...parseHostOrg(readStorage(HOST_ORG_STORAGE_KEY)), hydrated: true });
    },
    setQuery: (query) => change({ query }),
    setGroupId: (groupId) => change({ groupId }),
    setTag: (tag) => change({ tag }),
    cycleSortMode: () => change({ sortMode: nextSortMode(get().sortMode) }),
    clear: () => change({ query: "", groupId: null, tag: null }),
  };
});
