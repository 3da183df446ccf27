// Snippet placeholders, the destructive-command check, the manager's filter and tag rule, and pins.
import { describe, expect, it } from "vitest";
import {
  type Snippet,
  fillPlaceholders,
  filterSnippets,
  isDestructive,
  parsePins,
  placeholders,
  togglePin,
  withLineEnd,
  withSnippetTag,
} from "./snippet_logic";
import { snippetFormSchema } from "./snippet_schema";

describe("placeholders", () => {
  it("asks once per digit, in ascending order, and fills every occurrence", () => {
    expect(placeholders("echo $2 $1 $1")).toEqual(["1", "2"]);
    expect(fillPlaceholders("echo $1 $1 $2", { 1: "a", 2: "b" })).toBe("echo a a b");
  });

  it("$10 and $0 are no placeholders; an unfilled one becomes nothing; values keep their spaces", () => {
    expect(placeholders("echo $10 $0")).toEqual([]);
    expect(fillPlaceholders("echo $10 $0", {})).toBe("echo $10 $0");
    expect(fillPlaceholders("echo [$1][$2]", { 1: " a " })).toBe("echo [ a ][]");
  });

  it("ends the command with one line break", () => {
    expect([withLineEnd("ls"), withLineEnd("ls\n")]).toEqual(["ls\n", "ls\n"]);
  });
});

describe("destructive check", () => {
  it.each([
    ["sudo reboot", true],
    ["RM -RF /tmp/x", true],
    ["rm  -fr build", true],
    ["dd if=/dev/zero of=/dev/sdb", true],
    ["DROP TABLE users", true],
    ["truncate\ttable logs", true],
    ["mkfs.ext4 /dev/sdb1", true],
    ["shutdown -h now", true],
    ["rebooting", false],
    ["shutdownctl", false],
    ["farm -rf", false],
    ["add if=x", false],
    ["ls -la", false],
  ])("%s → %s", (command, destructive) => {
    expect(isDestructive(command)).toBe(destructive);
  });
});

describe("manager", () => {
  const snippet = (id: string, fields: Partial<Snippet>): Snippet => ({
    id,
    name: id,
    command: "true",
    description: null,
    tags: [],
    sortOrder: 0,
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  });
  const list = [
    snippet("restart", { command: "sudo systemctl restart $1", tags: ["ops"] }),
    snippet("disk", { description: "Free space", tags: ["Ops"] }),
  ];

  it("filters by exact tag and by the query over name, command, description and tags", () => {
    expect(filterSnippets(list, "", "ops").map((entry) => entry.id)).toEqual(["restart"]);
    expect(filterSnippets(list, " SPACE ", null).map((entry) => entry.id)).toEqual(["disk"]);
    expect(filterSnippets(list, "systemctl", null).map((entry) => entry.id)).toEqual(["restart"]);
  });

  it("drops a ninth, an empty or a repeated tag", () => {
    const eight = ["1", "2", "3", "4", "5", "6", "7", "8"];
    expect(withSnippetTag(eight, "9")).toBeNull();
    expect(withSnippetTag(["ops"], "OPS")).toBeNull();
    expect(withSnippetTag(["ops"], " db ")).toEqual(["ops", "db"]);
  });

  it("refuses an 81-character name and keeps the command as typed", () => {
    expect(snippetFormSchema.safeParse({ name: "n".repeat(81), command: "ls", description: null, tags: [] }).success).toBe(false);
    const parsed = snippetFormSchema.parse({ name: " disk ", command: " df -h\n", description: null, tags: [] });
    expect(parsed).toEqual({ name: "disk", command: " df -h\n", description: null, tags: [] });
  });
});

describe("pins", () => {
  it("reads only arrays of texts", () => {
    expect([parsePins(null), parsePins("{}"), parsePins("oops"), parsePins('["a",2,"b"]')]).toEqual([[], [], [], ["a", "b"]]);
  });

  it("pin, unpin, pin leaves the id once, at the end", () => {
    let pins = ["x"];
    for (let press = 0; press < 3; press++) pins = togglePin(pins, "s1");
    expect(pins).toEqual(["x", "s1"]);
    expect(togglePin(["s1", "x"], "s1")).toEqual(["x"]);
  });
});
