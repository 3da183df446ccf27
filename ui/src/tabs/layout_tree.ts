// The split layout of a terminal tab: a binary tree of at most four panes, and its operations.

export type SplitDirection = "horizontal" | "vertical";

export interface LeafNode {
  type: "leaf";
  id: string;
}

export interface SplitNode {
  type: "split";
  id: string;
  // "horizontal" puts the children side by side, "vertical" one above the other.
  direction: SplitDirection;
  // Share of the first child, always within MIN_RATIO … MAX_RATIO.
  ratio: number;
  first: LayoutNode;
  second: LayoutNode;
}

export type LayoutNode = LeafNode | SplitNode;

export const MAX_PANES = 4;
export const MIN_RATIO = 0.15;
export const MAX_RATIO = 0.85;

export function clampRatio(ratio: number): number {
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

export function leaf(id: string): LeafNode {
  return { type: "leaf", id };
}

// Pane ids from left to right and top to bottom.
export function leafIds(node: LayoutNode): string[] {
  if (node.type === "leaf") return [node.id];
  return [...leafIds(node.first), ...leafIds(node.second)];
}

export function firstLeafId(node: LayoutNode): string {
  return node.type === "leaf" ? node.id : firstLeafId(node.first);
}

// Replaces the leaf `paneId` by a split holding it first and a new leaf second.
export function splitLeaf(
  node: LayoutNode,
  paneId: string,
  direction: SplitDirection,
  splitId: string,
  newPaneId: string,
): LayoutNode {
  if (node.type === "leaf") {
    if (node.id !== paneId) return node;
    return { type: "split", id: splitId, direction, ratio: 0.5, first: node, second: leaf(newPaneId) };
  }
  const first = splitLeaf(node.first, paneId, direction, splitId, newPaneId);
  const second = splitLeaf(node.second, paneId, direction, splitId, newPaneId);
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

// Removes the leaf `paneId`; its sibling takes the place of their parent. Null when the leaf was the root.
export function removeLeaf(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === "leaf") return node.id === paneId ? null : node;
  const first = removeLeaf(node.first, paneId);
  if (first === null) return node.second;
  const second = removeLeaf(node.second, paneId);
  if (second === null) return node.first;
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

export function setSplitRatio(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (node.type === "leaf") return node;
  if (node.id === splitId) return { ...node, ratio: clampRatio(ratio) };
  const first = setSplitRatio(node.first, splitId, ratio);
  const second = setSplitRatio(node.second, splitId, ratio);
  return first === node.first && second === node.second ? node : { ...node, first, second };
}

// A tree of MAX_PANES leaves is at most this many splits deep; anything deeper is refused before
// the walk goes further, so a stored value nested without end cannot exhaust the stack.
const MAX_SPLIT_DEPTH = MAX_PANES - 1;

// Reads a stored layout: the tree when it is a well-formed one of at most four panes with distinct
// ids (ratios clamped), else null. Unknown members are dropped.
export function parseLayout(value: unknown): LayoutNode | null {
  const seen = new Set<string>();
  let leaves = 0;

  const read = (raw: unknown, depth: number): LayoutNode | null => {
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
    const record = raw as Record<string, unknown>;
    const id = record.id;
    if (typeof id !== "string" || id === "" || seen.has(id)) return null;
    seen.add(id);
    if (record.type === "leaf") {
      leaves += 1;
      return leaves > MAX_PANES ? null : leaf(id);
    }
    if (record.type !== "split" || depth >= MAX_SPLIT_DEPTH) return null;
    const { direction, ratio } = record;
    if (direction !== "horizontal" && direction !== "vertical") return null;
    if (typeof ratio !== "number" || !Number.isFinite(ratio)) return null;
    const first = read(record.first, depth + 1);
    if (first === null) return null;
    const second = read(record.second, depth + 1);
    if (second === null) return null;
    return { type: "split", id, direction, ratio: clampRatio(ratio), first, second };
  };

  return read(value, 0);
}
