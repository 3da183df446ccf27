// A pane's record with its automatic reload: the listing is asked again whenever the pane's endpoint,
// folder, connected flag or refresh counter changes (and when its host appears or changes sign-in).
// Only the answer to the latest request is taken.
import { useCallback, useEffect, useRef, useState } from "react";
import { filesList, isDesktopShell } from "../bridge";
import type { Host } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { rememberPassword } from "../terminal/password_cache";
import { readEntries } from "./file_paths";
import { type PaneState, planListing, rememberPath } from "./pane_state";

export type PaneChange = Partial<PaneState> | ((pane: PaneState) => Partial<PaneState>);

export interface PaneHandle {
  pane: PaneState;
  update(change: PaneChange): void;
  // Lists the open folder again.
  reload(): void;
}

function listingKey(pane: PaneState, hosts: readonly Host[]): string {
  const host = pane.protocol === "sftp" ? hosts.find((entry) => entry.id === pane.hostId) : undefined;
  return JSON.stringify([pane.protocol, pane.hostId, pane.path, pane.connected, pane.refreshToken, host?.authMethod ?? null]);
}

export function usePane(initial: () => PaneState, hosts: readonly Host[]): PaneHandle {
  const [pane, setPane] = useState(initial);
  const current = useRef(pane);
  current.current = pane;
  const hostsRef = useRef(hosts);
  hostsRef.current = hosts;
  const listedKey = useRef<string | null>(null);
  const latestRequest = useRef(0);

  const update = useCallback((change: PaneChange) => {
    setPane((previous) => ({ ...previous, ...(typeof change === "function" ? change(previous) : change) }));
  }, []);
  const reload = useCallback(() => update((previous) => ({ refreshToken: previous.refreshToken + 1 })), [update]);

  const key = listingKey(pane, hosts);

  useEffect(() => {
    if (listedKey.current === key) return;
    listedKey.current = key;
    const request = ++latestRequest.current;
    const asked = current.current;
    const plan = planListing(asked, hostsRef.current, isDesktopShell());
    if (plan.kind === "skip") {
      update({ ...plan.changes, busy: false });
      return;
    }
    update({ busy: true, error: null });
    filesList(plan.endpoint).then(
      (answer) => {
        if (request !== latestRequest.current) return;
        const path = typeof answer.path === "string" ? answer.path : asked.path;
        if (asked.protocol === "sftp" && asked.hostId !== null) {
          rememberPassword(asked.hostId, asked.password);
          rememberPath(asked.hostId, path);
        }
        if (path !== asked.path) {
          // The folder actually listed becomes the pane's folder without listing it again.
          listedKey.current = listingKey({ ...current.current, path }, hostsRef.current);
        }
        update({
          busy: false,
          entries: readEntries(answer.entries),
          truncated: answer.truncated === true,
          selected: [],
          confirmDelete: false,
          ...(path !== asked.path ? { path, pathDraft: path } : {}),
        });
      },
      (error: unknown) => {
        if (request !== latestRequest.current) return;
        update({ busy: false, entries: [], truncated: false, error: messageOf(error) ?? "Could not open that folder." });
      },
    );
  }, [key, update]);

  // A change that asks for a new listing marks the pane busy in the same render, before the
  // listing has even been requested.
  const pending = listedKey.current !== key;
  return { pane: pending && !pane.busy ? { ...pane, busy: true } : pane, update, reload };
}
