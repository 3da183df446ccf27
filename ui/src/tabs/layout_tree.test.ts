// Layout tree operations and the check that turns a stored layout into a tree or refuses it.
import { describe, expect, it } from "vitest";
import { type LayoutNode, clampRatio, firstLeafId, leaf, leafIds, parseLayout, removeLeaf, setSplitRatio, splitLeaf } from "./layout_tree";

const split = (id: string, first: unknown, second: unknown, extra: Record<string, unknown> = {}) => ({
  type: "split",
  id,
  direction: "horizontal",
  ratio: 0.5,
  first,
  second,
  ...extra,
});

describe("layout operations", () => {
  it("splits the named leaf in place, old leaf first, at an even ratio", () => {
    const tree = splitLeaf(splitLeaf(leaf("a"), "a", "vertical", "s1", "b"), "a", "horizontal", "s2", "c");
    expect(tree).toEqual({
      type: "split",
      id: "s1",
      direction: "vertical",
      ratio: 0.5,
      first: { type: "split", id: "s2", direction: "horizontal", ratio: 0.5, first: leaf("a"), second: leaf("c") },
      second: leaf("b"),
    });
    expect(leafIds(tree)).toEqual(["a", "c", "b"]);
  });

  it("removing a leaf lets its sibling take the parent's place", () => {
    const tree = splitLeaf(splitLeaf(leaf("a"), "a", "vertical", "s1", "b"), "b", "horizontal", "s2", "c");
    const removed = removeLeaf(tree, "a") as LayoutNode;
    expect(removed).toEqual({ type: "split", id: "s2", direction: "horizontal", ratio: 0.5, first: leaf("b"), second: leaf("c") });
    expect(firstLeafId(removed)).toBe("b");
    expect(removeLeaf(leaf("a"), "a")).toBeNull();
    expect(removeLeaf(tree, "missing")).toBe(tree);
  });

  it("keeps every ratio within 0.15 to 0.85", () => {
    const tree = splitLeaf(leaf("a"), "a", "vertical", "s1", "b");
    const cases: [number, number][] = [
      [1.4, 0.85],
      [0.85, 0.85],
      [0.5, 0.5],
      [0.15, 0.15],
      [-3, 0.15],
    ];
    for (const [given, stored] of cases) {
      expect(clampRatio(given)).toBe(stored);
      expect((setSplitRatio(tree, "s1", given) as { ratio: number }).ratio).toBe(stored);
    }
  });
});

describe("reading a stored layout", () => {
  const four = split("s1", split("s2", leaf("a"), leaf("b")), split("s3", leaf("c"), leaf("d")));

  it("accepts well-formed trees of up to four panes, clamping ratios and dropping unknown members", () => {
    expect(parseLayout({ type: "leaf", id: "a", extra: 1 })).toEqual(leaf("a"));
    expect(leafIds(parseLayout(four) as LayoutNode)).toEqual(["a", "b", "c", "d"]);
    expect(parseLayout(split("s", leaf("a"), leaf("b"), { ratio: 0.97, note: "x" }))).toEqual({
      type: "split",
      id: "s",
      direction: "horizontal",
      ratio: 0.85,
      first: leaf("a"),
      second: leaf("b"),
    });
    expect((parseLayout(split("s", leaf("a"), leaf("b"), { ratio: 0 })) as { ratio: number }).ratio).toBe(0.15);
  });

  it("refuses anything that is not such a tree", () => {
    let deep: unknown = leaf("x0");
    for (let i = 1; i < 10000; i++) deep = { ...split(`s${i}`, deep, null) };
    const cases: [string, unknown][] = [
      ["missing", undefined],
      ["null", null],
      ["a text", "leaf"],
      ["an array", [leaf("a")]],
      ["a split without children", { type: "split" }],
      ["a split missing its second child", split("s", leaf("a"), undefined)],
      ["an unknown node type", { type: "pane", id: "a" }],
      ["a leaf without an id", { type: "leaf" }],
      ["a leaf with an empty id", { type: "leaf", id: "" }],
      ["a leaf with a numeric id", { type: "leaf", id: 7 }],
      ["an unknown direction", split("s", leaf("a"), leaf("b"), { direction: "diagonal" })],
      ["a ratio that is a text", split("s", leaf("a"), leaf("b"), { ratio: "0.5" })],
      ["a ratio that is null", split("s", leaf("a"), leaf("b"), { ratio: null })],
      ["duplicate pane ids", split("s", leaf("a"), leaf("a"))],
      ["a split id repeated as a pane id", split("a", leaf("a"), leaf("b"))],
      ["five panes", split("s0", four, leaf("e"))],
      ["a chain nested without end", deep],
    ];
    for (const [name, value] of cases) expect(parseLayout(value), name).toBeNull();
  });
});
