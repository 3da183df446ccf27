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

const byLocale = (a: string, b: string) => a.localeCompare(b);

export function tagList(hosts: readonly Host[]): string[] {
  return [...new Set(hosts.flatMap((host) => host.tags))].sort(byLocale);
}

// A filter narrows the list: a non-blank query, a group choice or a tag.
export function hasFilter(org: HostOrg): boolean {
  return org.query.trim() !== "" || org.groupId !== null || org.tag !== null;
}

function groupNameFor(host: Host, groups: readonly Group[]): string {
  if (host.groupId === null) return "ungrouped";
  return groups.find((group) => group.id === host.groupId)?.name ?? "";
}

function matchesQuery(host: Host, groups: readonly Group[], query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (needle === "") return true;
  const haystack = [host.label, host.address, host.username, groupNameFor(host, groups), ...host.tags, host.notes ?? ""]
    .join(" ")
    .toLowerCase();
  return haystack.includes(needle);
}

function keeps(host: Host, groups: readonly Group[], org: HostOrg): boolean {
  if (org.groupId === "" && host.groupId !== null) return false;
  if (org.groupId !== null && org.groupId !== "" && host.groupId !== org.groupId) return false;
  if (org.tag !== null && !host.tags.includes(org.tag)) return false;
  return matchesQuery(host, groups, org.query);
}

export function sortHosts(hosts: readonly Host[], mode: SortMode): Host[] {
  const sorted = [...hosts];
  if (mode === "alphabetical") return sorted.sort((a, b) => byLocale(a.label, b.label));
  if (mode === "recent") {
    return sorted.sort((a, b) => (b.lastUsedAt ?? 0) - (a.lastUsedAt ?? 0) || byLocale(a.label, b.label));
  }
  return sorted.sort((a, b) => a.sortOrder - b.sortOrder);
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
  const kept = sortHosts(
    hosts.filter((host) => keeps(host, groups, org)),
    org.sortMode,
  );
  const ordered = sortGroups(groups, org.sortMode);
  const known = new Set(groups.map((group) => group.id));
  const ungrouped = kept.filter((host) => host.groupId === null || !known.has(host.groupId));
  const sections: HostSection[] = [];
  if (ungrouped.length > 0 || org.groupId === "") sections.push({ group: null, hosts: ungrouped });
  const filtered = hasFilter(org);
  for (const group of ordered) {
    if (org.groupId !== null && org.groupId !== group.id) continue;
    const members = kept.filter((host) => host.groupId === group.id);
    if (members.length === 0 && filtered) continue;
    sections.push({ group, hosts: members });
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
