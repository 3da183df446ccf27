// The palette's host and snippet rows: the group a host shows and what the search matches against.
import { describe, expect, it } from "vitest";
import type { Group, Host } from "../bridge";
import type { Snippet } from "../snippets/snippet_logic";
import { hostDetail, hostKey, hostSearchValue, matchSearchValue, snippetDetail, snippetSearchValue } from "./palette_entries";

const groups = [{ id: "g1", name: "Production" }] as Group[];
const host = (groupId: string | null) =>
  ({ label: "web", address: "10.0.0.5", port: 2222, username: "deploy", groupId, tags: ["nginx", "eu"] }) as Host;

describe("palette host rows", () => {
  it.each([
    { groupId: null, detail: "deploy@10.0.0.5:2222 · Ungrouped", search: "web 10.0.0.5 deploy Ungrouped nginx eu" },
    { groupId: "g1", detail: "deploy@10.0.0.5:2222 · Production", search: "web 10.0.0.5 deploy Production nginx eu" },
    // A group the catalogue no longer lists.
    { groupId: "gone", detail: "deploy@10.0.0.5:2222 · Group", search: "web 10.0.0.5 deploy Group nginx eu" },
  ])("group $groupId", ({ groupId, detail, search }) => {
    expect(hostDetail(host(groupId), groups)).toBe(detail);
    expect(hostSearchValue(host(groupId), groups)).toBe(search);
  });
});

describe("palette snippet rows", () => {
  it("show the command's first line and search its whole text and tags", () => {
    const snippet = { name: "logs", command: "cd /var/log\ntail -f syslog", tags: ["ops"] } as Snippet;
    expect(snippetDetail(snippet)).toBe("cd /var/log");
    expect(snippetSearchValue(snippet)).toBe("logs cd /var/log\ntail -f syslog ops");
  });
});

describe("palette entries alike in every searched field", () => {
  // Two saved hosts that differ only in their port: the menu must keep them two entries, or the
  // arrow keys stop at the first and Enter connects it whichever was meant.
  const first = { ...host(null), id: "h-1f7k", port: 22 } as Host;
  const second = { ...host(null), id: "h-9q2z", port: 2222 } as Host;
  const entry = (one: Host) => ({ value: hostKey(one), keywords: [hostSearchValue(one, groups)] });

  it("are told apart, and found by their search value alone", () => {
    expect(hostSearchValue(first, groups)).toBe(hostSearchValue(second, groups));
    expect(entry(first).value).not.toBe(entry(second).value);
    for (const [search, found] of [
      ["web", true],
      ["deploy ungrouped", true],
      ["nginx", true],
      // The entry's own key is no part of what it is found by.
      ["9q2z", false],
      ["host:", false],
    ] as const) {
      const { value, keywords } = entry(second);
      expect(matchSearchValue(value, search, keywords) > 0, search).toBe(found);
    }
  });
});
