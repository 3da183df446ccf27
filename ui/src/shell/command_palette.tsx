// The command palette: one searchable list of the shell's actions, the saved hosts and the snippets.
// Keys typed while it is open stay in it: neither the page's shortcuts nor a terminal see them.
import * as Dialog from "@radix-ui/react-dialog";
import { Command } from "cmdk";
import { useStore } from "zustand";
import type { Host } from "../bridge";
import type { Snippet } from "../snippets/snippet_logic";
import { hostStore } from "../stores/host_store";
import { snippetStore } from "../stores/snippet_store";
import {
  PALETTE_ACTIONS,
  type PaletteActionId,
  actionKey,
  actionSearchValue,
  hostDetail,
  hostKey,
  hostSearchValue,
  matchSearchValue,
  snippetDetail,
  snippetKey,
  snippetSearchValue,
} from "./palette_entries";
import { isApplePlatform, shortcutLabel } from "./shortcuts";
import "./command_palette.css";

interface CommandPaletteProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onAction(id: PaletteActionId): void;
  onHost(host: Host): void;
  onSnippet(snippet: Snippet): void;
}

export function CommandPalette({ open, onOpenChange, onAction, onHost, onSnippet }: CommandPaletteProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const groups = useStore(hostStore, (state) => state.groups);
  const snippets = useStore(snippetStore, (state) => state.snippets);
  const apple = isApplePlatform(navigator.platform);

  // The palette closes before the chosen entry acts, so a dialog the entry opens comes out on top.
  const choose = (act: () => void) => {
    onOpenChange(false);
    act();
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="command-palette-overlay" />
        <Dialog.Content
          className="command-palette"
          aria-describedby={undefined}
          onKeyDown={(event) => event.stopPropagation()}
        >
          <Dialog.Title className="sr-only">Command palette</Dialog.Title>
          <Command label="Command palette" className="command-palette-menu" filter={matchSearchValue}>
            <Command.Input className="command-palette-input" placeholder="Search hosts, snippets, and actions…" />
            <Command.List className="command-palette-list">
              <Command.Empty className="command-palette-empty">No matching commands.</Command.Empty>
              <Command.Group heading="Actions">
                {PALETTE_ACTIONS.map((action) => (
                  <Command.Item
                    key={action.id}
                    className="command-palette-item"
                    value={actionKey(action)}
                    keywords={[actionSearchValue(action)]}
                    onSelect={() => choose(() => onAction(action.id))}
                  >
                    <span className="command-palette-label">{action.label}</span>
                    {action.shortcut !== null && <kbd className="kbd">{shortcutLabel(action.shortcut, apple)}</kbd>}
                  </Command.Item>
                ))}
              </Command.Group>
              {/* The menu reads an entry's keywords only when its value changes: an entry whose search
                  value changes (a renamed host, its group's name arriving) is mounted afresh. */}
              {hosts.length > 0 && (
                <Command.Group heading="Hosts">
                  {hosts.map((host) => (
                    <Command.Item
                      key={`${hostKey(host)} ${hostSearchValue(host, groups)}`}
                      className="command-palette-item"
                      value={hostKey(host)}
                      keywords={[hostSearchValue(host, groups)]}
                      onSelect={() => choose(() => onHost(host))}
                    >
                      <span className="command-palette-label">{host.label}</span>
                      <small className="command-palette-detail">{hostDetail(host, groups)}</small>
                    </Command.Item>
                  ))}
                </Command.Group>
              )}
              {snippets.length > 0 && (
                <Command.Group heading="Snippets">
                  {snippets.map((snippet) => (
                    <Command.Item
                      key={`${snippetKey(snippet)} ${snippetSearchValue(snippet)}`}
                      className="command-palette-item"
                      value={snippetKey(snippet)}
                      keywords={[snippetSearchValue(snippet)]}
                      onSelect={() => choose(() => onSnippet(snippet))}
                    >
                      <span className="command-palette-label">{snippet.name}</span>
                      <small className="command-palette-detail">{snippetDetail(snippet)}</small>
                    </Command.Item>
                  ))}
                </Command.Group>
              )}
            </Command.List>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
