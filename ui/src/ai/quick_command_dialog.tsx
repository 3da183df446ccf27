// The quick command: a one-line description sent to the assistant, whose one shell command is typed
// at the focused session's prompt without a line ending. A destructive command is shown first.
// Keys typed while it is open stay in it: neither the page's shortcuts nor a terminal see them.
import * as Dialog from "@radix-ui/react-dialog";
import { LoaderCircle, SquareTerminal } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/button";
import { isApplePlatform, shortcutLabel } from "../shell/shortcuts";
import { resolveRunTarget } from "../snippets/run_target";
import { isDestructive } from "../snippets/snippet_logic";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { tabStore } from "../stores/tab_store";
import { insertCommand } from "../terminal/capture_registry";
import { activeContext } from "./active_context";
import { friendlyAiError } from "./command_extraction";
import "./quick_command_dialog.css";

interface QuickCommandDialogProps {
  open: boolean;
  onClose(): void;
  // The label of the session the command goes to, or null when there is none.
  targetLabel: string | null;
}

export function QuickCommandDialog({ open, onClose, targetLabel }: QuickCommandDialogProps) {
  const [text, setText] = useState("");
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The generated command waiting for "Insert anyway", or null.
  const [confirming, setConfirming] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // Counts openings and generations: an answer arriving after the dialog closed, or after a newer
  // request, is dropped.
  const generation = useRef(0);
  const apple = isApplePlatform(navigator.platform);

  // Every opening starts empty; closing drops any answer still to come.
  useEffect(() => {
    generation.current += 1;
    setText("");
    setGenerating(false);
    setError(null);
    setConfirming(null);
  }, [open]);

  // The input takes the keyboard back after a generation and when the confirmation view goes.
  useEffect(() => {
    if (open && !generating && confirming === null) input.current?.focus();
  }, [open, generating, confirming]);

  const fail = (error: unknown, fallback: string) => setError(friendlyAiError(messageOf(error) ?? fallback));

  // Set while a command is being written: a second click on "Insert anyway" types nothing more.
  const inserting = useRef(false);

  // The target is resolved again at the moment of the insertion.
  const insert = async (command: string) => {
    if (inserting.current) return;
    const target = resolveRunTarget(tabStore.getState());
    if (!target.ok) {
      setError(friendlyAiError(target.reason));
      return;
    }
    inserting.current = true;
    try {
      await insertCommand(target.sessionId, target.kind, command);
      onClose();
    } catch (error) {
      fail(error, "Could not insert command.");
    } finally {
      inserting.current = false;
    }
  };

  const generate = async () => {
    if (generating) return;
    const mine = ++generation.current;
    setGenerating(true);
    setError(null);
    let command: string;
    try {
      command = await aiPanelStore.getState().generateQuickCommand({ userMessage: text.trim(), ...activeContext() });
    } catch (error) {
      if (mine !== generation.current) return;
      setGenerating(false);
      fail(error, "Could not generate command.");
      return;
    }
    if (mine !== generation.current) return;
    setGenerating(false);
    if (isDestructive(command)) setConfirming(command);
    else await insert(command);
  };

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="quick-command-overlay" />
        <Dialog.Content
          className="quick-command"
          aria-describedby={undefined}
          onKeyDown={(event) => event.stopPropagation()}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            input.current?.focus();
            input.current?.select();
          }}
          onEscapeKeyDown={(event) => {
            if (confirming === null) return;
            event.preventDefault();
            setConfirming(null);
          }}
        >
          <div className="quick-command-bar">
            <Dialog.Title className="quick-command-title">Quick command</Dialog.Title>
            <span className="quick-command-hint">
              <SquareTerminal size={13} aria-hidden="true" />
              {`${targetLabel ?? "Focused session"} · only the command is inserted into the shell`}
            </span>
            <kbd className="kbd">{shortcutLabel("quick-command", apple)}</kbd>
          </div>
          {confirming === null ? (
            <div className="quick-command-form">
              <input
                ref={input}
                className="app-input quick-command-input"
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                placeholder="Describe the command you need…"
                value={text}
                disabled={generating}
                onChange={(event) => setText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key !== "Enter") return;
                  event.preventDefault();
                  void generate();
                }}
              />
              <div className="quick-command-actions">
                <Button variant="ghost" className="px-3" onClick={onClose}>
                  Cancel
                </Button>
                <Button disabled={generating || text.trim() === ""} onClick={() => void generate()}>
                  {generating && <LoaderCircle className="spin" size={13} aria-hidden="true" />}
                  {generating ? "Generating…" : "Insert command"}
                </Button>
              </div>
            </div>
          ) : (
            <div className="quick-command-confirm">
              <p className="quick-command-warning">This command may be destructive:</p>
              <pre className="quick-command-preview">{confirming}</pre>
              <div className="quick-command-actions">
                <Button variant="ghost" className="px-3" autoFocus onClick={() => setConfirming(null)}>
                  Back
                </Button>
                <Button variant="danger" disabled={generating} onClick={() => void insert(confirming)}>
                  Insert anyway
                </Button>
              </div>
            </div>
          )}
          {error !== null && (
            <div className="quick-command-error" role="alert">
              <span>{error}</span>
              {!generating && confirming === null && (
                <Button variant="ghost" size="small" onClick={() => void generate()}>
                  Try again
                </Button>
              )}
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
