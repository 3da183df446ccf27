// Ids of tabs, panes and splits: random UUIDs, or time-based ones where the platform has none.

function randomUuid(): string | undefined {
  const source = globalThis.crypto;
  return typeof source?.randomUUID === "function" ? source.randomUUID() : undefined;
}

function randomHex(): string {
  return Math.floor(Math.random() * 0x100000000).toString(16);
}

export function newTabId(): string {
  return randomUuid() ?? `tab-${Date.now()}`;
}

export function newPaneId(): string {
  return randomUuid() ?? `pane-${Date.now()}-${randomHex()}`;
}
