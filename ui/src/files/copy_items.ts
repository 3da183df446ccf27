// A copy of the checked items of one pane into the folder open in the other pane.
import { filesTransfer } from "../bridge";
import { messageOf } from "../stores/settings_store";
import { checkedItems, copyMessage } from "./file_paths";
import { type PaneState, paneEndpoint } from "./pane_state";

export type CopyOutcome = { ok: true; message: string } | { ok: false; error: string };

export const NOTHING_CHECKED = "Check the files or folders you want to copy.";

export async function copyItems(source: PaneState, destination: PaneState): Promise<CopyOutcome> {
  const items = checkedItems(source.entries, source.selected);
  if (items.length === 0) return { ok: false, error: NOTHING_CHECKED };
  try {
    const counts = await filesTransfer({ source: paneEndpoint(source), items, destination: paneEndpoint(destination) });
    return { ok: true, message: copyMessage(counts) };
  } catch (error) {
    return { ok: false, error: messageOf(error) ?? "The copy failed." };
  }
}
