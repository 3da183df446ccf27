// The sidebar's organisation of hosts: stored state, filters, sort modes, sections and moves.
import { describe, expect, it } from "vitest";
import type { Group, Host } from "../stores/host_store";
import { savedHost } from "../test/saved_host";
import {
  EMPTY_ORG,
  type HostOrg,
  matchLine,
  moveOrder,
  nextSortMode,
  organizeHosts,
  parseHostOrg,
  sortHosts,
  sortModeName,
  tagList,
} from "./host_org";

const host = (id: string, fields: Partial<Host> = {}): Host => savedHost({ id, label: id, address: `${id}.example.org`, ...fields });
const group = (id: string, name: string, sortOrder: number): Group => ({ id, name, color: null, sortOrder, createdAt: 0, updatedAt: 0 });

const groups = [group("g_prod", "Production", 0), group("g_lab", "Lab", 1), group("g_empty", "Archive", 2)];
const hosts = [
  host("web", { sortOrder: 2, groupId: "g_prod", tags: ["nginx", "prod"], lastUsedAt: 50 }),
  host("db", { sortOrder: 0, groupId: "g_prod", tags: ["prod"], notes: "primary postgres" }),
  host("pi", { sortOrder: 1, tags: ["Home"], lastUsedAt: 90 }),
  host("nas", { sortOrder: 3, groupId: "g_gone", lastUsedAt: null }),
];

const view = (org: Partial<HostOrg>) =>
  organizeHosts(hosts, groups, { ...EMPTY_ORG, ...org }).sections.map((section) => [
    section.group?.name ?? "Ungrouped",
    section.hosts.map((entry) => entry.id),
  ]);

describe("stored organisation state", () => {
  it.each([
    [null, EMPTY_ORG],
    ["not json", EMPTY_ORG],
    ["[1,2]", EMPTY_ORG],
    ['{"query":"web","groupId":"","tag":"prod","sortMode":"recent"}', { query: "web", groupId: "", tag: "prod", sortMode: "recent" }],
    ['{"query":7,"groupId":false,"tag":["x"],"sortMode":"newest"}', EMPTY_ORG],
    ['{"groupId":"g_1","sortMode":"alphabetical"}', { ...EMPTY_ORG, groupId: "g_1", sortMode: "alphabetical" }],
  ])("%s reads as %o", (raw, expected) => {
    expect(parseHostOrg(raw)).toEqual(expected);
  });

  it("the sort button cycles Manual → A–Z → Recent → Manual", () => {
    const names = [];
    let mode = EMPTY_ORG.sortMode;
    for (let press = 0; press < 4; press++) {
      names.push(sortModeName(mode));
      mode = nextSortMode(mode);
    }
    expect(names).toEqual(["Manual", "A–Z", "Recent", "Manual"]);
  });
});

describe("sections", () => {
  it("without filters shows the ungrouped hosts first (a missing group counts as none) and empty groups", () => {
    expect(view({})).toEqual([
      ["Ungrouped", ["pi", "nas"]],
      ["Production", ["db", "web"]],
      ["Lab", []],
      ["Archive", []],
    ]);
  });

  it("alphabetical sorts hosts by label and groups by name; recent puts unused hosts last, groups stay manual", () => {
    expect(view({ sortMode: "alphabetical" })).toEqual([
      ["Ungrouped", ["nas", "pi"]],
      ["Archive", []],
      ["Lab", []],
      ["Production", ["db", "web"]],
    ]);
    expect(view({ sortMode: "recent" })).toEqual([
      ["Ungrouped", ["pi", "nas"]],
      ["Production", ["web", "db"]],
      ["Lab", []],
      ["Archive", []],
    ]);
  });

  it("a tag filter is exact and hides groups without matches", () => {
    expect(view({ tag: "prod" })).toEqual([["Production", ["db", "web"]]]);
    expect(view({ tag: "home" })).toEqual([]);
  });

  it("the query searches label, address, user, group name, tags and notes", () => {
    expect(view({ query: "  POSTGRES " })).toEqual([["Production", ["db"]]]);
    expect(view({ query: "ungrouped" })).toEqual([["Ungrouped", ["pi"]]]);
    expect(view({ query: "production" })).toEqual([["Production", ["db", "web"]]]);
  });

  it("the ungrouped filter shows the ungrouped section alone, also when it is empty", () => {
    expect(view({ groupId: "" })).toEqual([["Ungrouped", ["pi"]]]);
    expect(view({ groupId: "", tag: "prod" })).toEqual([["Ungrouped", []]]);
  });

  it("a group filter naming a group that no longer exists matches nothing", () => {
    const organized = organizeHosts(hosts, groups, { ...EMPTY_ORG, groupId: "g_deleted" });
    expect([organized.sections, organized.matchCount]).toEqual([[], 0]);
  });

  it("counts matches over all sections", () => {
    expect(organizeHosts(hosts, groups, { ...EMPTY_ORG, tag: "nginx" }).matchCount).toBe(1);
    expect([matchLine(1, "manual"), matchLine(3, "alphabetical")]).toEqual(["1 match · Manual", "3 matches · A–Z"]);
  });

  it("lists every tag once, in locale order", () => {
    expect(tagList(hosts)).toEqual(["Home", "nginx", "prod"]);
  });
});

describe("the same lists on every keystroke of a long catalogue", () => {
  it("a renamed group is searched under its new name with the same host records", () => {
    const renamed = [group("g_prod", "Staging", 0), ...groups.slice(1)];
    expect(view({ query: "production" })).toEqual([["Production", ["db", "web"]]]);
    const find = (query: string) => organizeHosts(hosts, renamed, { ...EMPTY_ORG, query }).matchCount;
    expect([find("production"), find("staging")]).toEqual([0, 2]);
    // A host whose group disappears is searched as in no known group: not "ungrouped".
    expect(organizeHosts(hosts, groups.slice(1), { ...EMPTY_ORG, query: "production" }).matchCount).toBe(0);
    expect(organizeHosts(hosts, groups.slice(1), { ...EMPTY_ORG, query: "ungrouped" }).matchCount).toBe(1);
  });

  it("each query, tag and sort mode orders the kept hosts as sorting them alone would", () => {
    // Equal labels and equal last-used times, so ties show whether the order is kept.
    const many = Array.from({ length: 60 }, (_, index) =>
      host(`h${index}`, {
        label: ["alpha", "Beta", "beta", "gamma"][index % 4],
        sortOrder: (index * 37) % 60,
        groupId: index % 3 === 0 ? null : "g_prod",
        tags: index % 2 ? ["odd"] : [],
        lastUsedAt: index % 5 === 0 ? null : index % 3,
      }),
    );
    for (const sortMode of ["manual", "alphabetical", "recent"] as const) {
      for (const org of [{}, { query: "ETA" }, { tag: "odd" }, { query: "a", groupId: "g_prod" }]) {
        const full = { ...EMPTY_ORG, ...org, sortMode };
        const organized = organizeHosts(many, groups, full);
        // The reference: the kept hosts, in the catalogue's order, sorted alone.
        const keptIds = new Set(organized.sections.flatMap((section) => section.hosts.map((entry) => entry.id)));
        const reference = sortHosts(
          many.filter((entry) => keptIds.has(entry.id)),
          sortMode,
        );
        for (const section of organized.sections) {
          expect(section.hosts.map((entry) => entry.id)).toEqual(
            reference.filter((entry) => section.hosts.includes(entry)).map((entry) => entry.id),
          );
        }
        expect(keptIds.size).toBeGreaterThan(0);
      }
    }
  });
});

describe("drag reordering", () => {
  it("moves the dragged host to the target's index in the manual order of all hosts", () => {
    // Manual order: db, pi, web, nas.
    expect(moveOrder(hosts, "nas", "pi")).toEqual(["db", "nas", "pi", "web"]);
    expect(moveOrder(hosts, "db", "web")).toEqual(["pi", "web", "db", "nas"]);
    expect(moveOrder(hosts, "web", "web")).toBeNull();
  });
});
