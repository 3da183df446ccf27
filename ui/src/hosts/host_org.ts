// How the sidebar organises the saved hosts: the stored organisation state ("harbrek.hostOrg.v1"),
// the tag list, filtering, the three sort modes, the sections, and drag reordering.
import type { Group, Host } from "../stores/host_store";

export const HOST_ORG_STORAGE_KEY = "harbrek.hostOrg.v1";

export type SortMode = "manual" | "recent" | "alphabetical";

export interface HostOrg {
  query: string;
  // null: all groups; "": ungrouped hosts only; else one group id.
  groupId: string | null;
  tag: string | null;
  sortMode: SortMode;
}

export const EMPTY_ORG: Readonly<HostOrg> = Object.freeze({ query: "", groupId: null, tag: null, sortMode: "manual" });

const SORT_NAMES: Readonly<Record<SortMode, string>> = { manual: "Manual", alphabetical: "A–Z", recent: "Recent" };
const NEXT_SORT: Readonly<Record<SortMode, SortMode>> = { manual: "alphabetical", alphabetical: "recent", recent: "manual" };

export function sortModeName(mode: SortMode): string {
  return SORT_NAMES[mode];
}

export function nextSortMode(mode: SortMode): SortMode {
  return NEXT_SORT[mode];
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

// Every field is read on its own: a missing or malformed one takes its empty value.
export function parseHostOrg(raw: string | null): HostOrg {
  if (raw === null) return { ...EMPTY_ORG };
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return { ...EMPTY_ORG };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...EMPTY_ORG };
  const stored = value as Record<string, unknown>;
  const sortMode = stored.sortMode;
  return {
    query: typeof stored.query === "string" ? stored.query : "",
    groupId: textOrNull(stored.groupId),
    tag: textOrNull(stored.tag),
    sortMode: sortMode === "recent" || sortMode === "alphabetical" || sortMode === "manual" ? sortMode : "manual",
  };
}

export function serializeHostOrg(org: HostOrg): string {
  return JSON.stringify({ query: org.query, groupId: org.groupId, tag: org.tag, sortMode: org.sortMode });
}

// The same order as localeCompare without locales, without building a collator per comparison.
const byLocale = new Intl.Collator().compare;

export function tagList(hosts: readonly Host[]): string[] {
  return [...new Set(hosts.flatMap((host) => host.tags))].sort(byLocale);
}

// A filter narrows the list: a non-blank query, a group choice or a tag.
export function hasFilter(org: HostOrg): boolean {
  return org.query.trim() !== "" || org.groupId !== null || org.tag !== null;
}

// The first group of each id, by id: the name a host's query text uses.
function groupNames(groups: readonly Group[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const group of groups) if (!names.has(group.id)) names.set(group.id, group.name);
  return names;
}

// The lower-cased text the query is looked for in, kept per host record with the group name it was
// made with: the store replaces records rather than changing them, so a long catalogue builds
// these once, not on every keystroke.
const searchKeys = new WeakMap<Host, { groupName: string; key: string }>();

export function searchKey(host: Host, names: ReadonlyMap<string, string>): string {
  const groupName = host.groupId === null ? "ungrouped" : (names.get(host.groupId) ?? "");
  const cached = searchKeys.get(host);
  if (cached !== undefined && cached.groupName === groupName) return cached.key;
  const key = [host.label, host.address, host.username, groupName, ...host.tags, host.notes ?? ""].join(" ").toLowerCase();
  searchKeys.set(host, { groupName, key });
  return key;
}

function keeps(host: Host, names: ReadonlyMap<string, string>, org: HostOrg, needle: string): boolean {
  if (org.groupId === "" && host.groupId !== null) return false;
  if (org.groupId !== null && org.groupId !== "" && host.groupId !== org.groupId) return false;
  if (org.tag !== null && !host.tags.includes(org.tag)) return false;
  return needle === "" || searchKey(host, names).includes(needle);
}

export function sortHosts(hosts: readonly Host[], mode: SortMode): Host[] {
  const sorted = [...hosts];
  if (mode === "alphabetical") return sorted.sort((a, b) => byLocale(a.label, b.label));
  if (mode === "recent") {
    return sorted.sort((a, b) => (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0) || byLocale(a.label, b.label));
  }
  return sorted.sort((a, b) => a.sortOrder - b.sortOrder);
}

// The whole list sorted once per list and mode; filtering that order keeps the kept hosts in the
// order sorting them would give (the sort is stable), so keystrokes do not sort again.
const sortedLists = new WeakMap<readonly Host[], Partial<Record<SortMode, Host[]>>>();

function sortedOnce(hosts: readonly Host[], mode: SortMode): Host[] {
  let byMode = sortedLists.get(hosts);
  if (byMode === undefined) sortedLists.set(hosts, (byMode = {}));
  return (byMode[mode] ??= sortHosts(hosts, mode));
}

export function sortGroups(groups: readonly Group[], mode: SortMode): Group[] {
  const sorted = [...groups];
  if (mode === "alphabetical") return sorted.sort((a, b) => byLocale(a.name, b.name));
  return sorted.sort((a, b) => a.sortOrder - b.sortOrder);
}

export interface HostSection {
  // null: the ungrouped section.
  group: Group | null;
  hosts: Host[];
}

export interface OrganizedHosts {
  sections: HostSection[];
  matchCount: number;
}

export function organizeHosts(hosts: readonly Host[], groups: readonly Group[], org: HostOrg): OrganizedHosts {
  const names = groupNames(groups);
  const needle = org.query.trim().toLowerCase();
  const ungrouped: Host[] = [];
  const members = new Map<string, Host[]>();
  for (const host of sortedOnce(hosts, org.sortMode)) {
    if (!keeps(host, names, org, needle)) continue;
    if (host.groupId === null || !names.has(host.groupId)) ungrouped.push(host);
    else {
      const list = members.get(host.groupId);
      if (list === undefined) members.set(host.groupId, [host]);
      else list.push(host);
    }
  }
  const sections: HostSection[] = [];
  if (ungrouped.length > 0 || org.groupId === "") sections.push({ group: null, hosts: ungrouped });
  const filtered = hasFilter(org);
  for (const group of sortGroups(groups, org.sortMode)) {
    if (org.groupId !== null && org.groupId !== group.id) continue;
    const list = members.get(group.id) ?? [];
    if (list.length === 0 && filtered) continue;
    sections.push({ group, hosts: list });
  }
  return { sections, matchCount: sections.reduce((count, section) => count + section.hosts.length, 0) };
}

// "1 match · Manual", "3 matches · A–Z".
export function matchLine(count: number, mode: SortMode): string {
  return `${count} ${count === 1 ? "match" : "matches"} · ${sortModeName(mode)}`;
}

// Dropping `dragged` on `target` moves it to the target's index in the manual order of all records;
// null when nothing moves.
export function moveOrder<T extends { id: string; sortOrder: number }>(
  records: readonly T[],
  dragged: string,
  target: string,
): string[] | null {
  if (dragged === target) return null;
  const ids = [...records].sort((a, b) => a.sortOrder - b.sortOrder).map((record) => record.id);
  const from = ids.indexOf(dragged);
  const to = ids.indexOf(target);
  if (from < 0 || to < 0) return null;
  ids.splice(from, 1);
  ids.splice(to, 0, dragged);
  return ids;
}
