// A pane's terminal widget: shows one session's output, sends its input and size, follows the
// theme and the terminal settings.
import type { FitAddon } from "@xterm/addon-fit";
import type { ITheme, Terminal } from "@xterm/xterm";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import {
  LOCAL_DATA_EVENT,
  LOCAL_ERROR_EVENT,
  LOCAL_STATUS_EVENT,
  SSH_DATA_EVENT,
  SSH_ERROR_EVENT,
  SSH_STATUS_EVENT,
  type Unsubscribe,
  isDesktopShell,
  localPtyResize,
  localPtyWrite,
  sshResize,
  sshWrite,
  subscribe,
} from "../bridge";
// The terminals' pacing messages belong to the bridge itself, not to the command wrappers.
import { acknowledgeOutput, claimOutput, releaseOutput } from "../bridge/core";
import { messageOf, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { findShortcut } from "../shell/shortcuts";
import { type AppliedTheme, TERMINAL_PALETTES, widgetColours } from "../shell/theme";
import { RECENT_LINES, registerTerminal } from "./capture_registry";
import { createFitScheduler } from "./fit_scheduler";
import { type MenuPlace, TerminalContextMenu } from "./terminal_context_menu";
import { terminalFontStack } from "./terminal_font";
import { applyRenderer } from "./terminal_renderer";
import { type TerminalKind, bannerLines, decodeBase64, errorLine, failureLine, statusLine } from "./terminal_text";
import { createOutputFeeder } from "./output_feeder";
import { markFlood } from "./render_pacing";
import { acknowledgeWhenAllowed, recordInput, recordOutput, registerScreen, registerTerminalTitles, registerTerminalWriter } from "./output_probe";
import { openWebLink } from "./web_links";
import { loadXterm } from "./xterm_loader";

// Smaller than this in either direction, an element is hidden or collapsing: no fit.
const MIN_FIT_SIZE_PX = 20;

// A terminal that finishes loading while a dialog is open leaves the keyboard with the dialog.
function dialogHasFocus(): boolean {
  return document.activeElement?.closest("[role='dialog'], [role='alertdialog']") != null;
}

interface TerminalViewProps {
  sessionId: string | null;
  kind: TerminalKind;
  // Its tab is the one shown.
  visible: boolean;
  // Its pane is the tab's focused pane: it takes the keyboard when the tab is shown.
  focused: boolean;
}

interface Widget {
  terminal: Terminal;
  requestFit(): void;
}

function widgetTheme(theme: AppliedTheme): ITheme {
  return widgetColours(theme);
}

export function TerminalView({ sessionId, kind, visible, focused }: TerminalViewProps) {
  const elementRef = useRef<HTMLDivElement>(null);
  const widgetRef = useRef<Widget | null>(null);
  const theme = useStore(shellStore, (state) => state.theme);
  const fontFamily = useStore(settingsStore, (state) => state.settings.fontFamily);
  const fontSize = useStore(settingsStore, (state) => state.settings.fontSize);
  const cursorStyle = useStore(settingsStore, (state) => state.settings.cursorStyle);
  const scrollback = useStore(settingsStore, (state) => state.settings.scrollback);
  const visibleRef = useRef(visible && focused);
  visibleRef.current = visible && focused;
  const [menu, setMenu] = useState<MenuPlace | null>(null);

  useEffect(() => {
    const element = elementRef.current;
    if (element === null) return;
    let disposed = false;
    const cleanups: (() => void)[] = [];
    const live = sessionId !== null && isDesktopShell();

    void loadXterm().then(
      ({ Terminal, FitAddon, WebLinksAddon }) => {
        if (disposed) return;
        const settings = settingsStore.getState().settings;
        const applied = shellStore.getState().theme;
        const terminal = new Terminal({
          cursorBlink: true,
          cursorStyle: settings.cursorStyle,
          fontFamily: terminalFontStack(settings.fontFamily),
          fontSize: settings.fontSize,
          scrollback: settings.scrollback,
          convertEol: false,
          disableStdin: sessionId === null,
          theme: widgetTheme(applied),
        });
        const fit: FitAddon = new FitAddon();
        terminal.loadAddon(fit);
        terminal.loadAddon(new WebLinksAddon(openWebLink));
        terminal.open(element);
        // The palette shortcuts, which work in text fields, belong to the page: the shell never gets them.
        terminal.attachCustomKeyEventHandler((event) => findShortcut(event, true, () => true) === undefined);
        cleanups.push(applyRenderer(sessionId, terminal, () => disposed));
        element.style.backgroundColor = TERMINAL_PALETTES[applied].background;

        const sendSize = () => {
          if (!live || sessionId === null) return;
          const resize = kind === "local" ? localPtyResize : sshResize;
          resize(sessionId, terminal.cols, terminal.rows).catch(() => {});
        };
        const fits = createFitScheduler(
          () => {
            if (element.clientWidth < MIN_FIT_SIZE_PX || element.clientHeight < MIN_FIT_SIZE_PX) return null;
            fit.fit();
            terminal.refresh(0, terminal.rows - 1);
            return `${terminal.cols}x${terminal.rows}`;
          },
          sendSize,
          { requestFrame: (callback) => requestAnimationFrame(callback), cancelFrame: (id) => cancelAnimationFrame(id) },
        );
        const requestFit = fits.requestFit;
        fits.fitNow();

        terminal.write(bannerLines(kind, sessionId !== null));

        const input = terminal.onData((data) => {
          if (!live || sessionId === null) return;
          recordInput(sessionId, data);
          const write = kind === "local" ? localPtyWrite : sshWrite;
          write(sessionId, data).catch((error: unknown) => {
            terminal.write(failureLine("Write failed: ", messageOf(error) ?? String(error)));
          });
        });
        cleanups.push(() => input.dispose());

        const observer = new ResizeObserver(requestFit);
        observer.observe(element);
        if (element.parentElement !== null) observer.observe(element.parentElement);
        cleanups.push(() => observer.disconnect());
        window.addEventListener("resize", requestFit);
        window.visualViewport?.addEventListener("resize", requestFit);
        cleanups.push(() => {
          window.removeEventListener("resize", requestFit);
          window.visualViewport?.removeEventListener("resize", requestFit);
        });

        if (live && sessionId !== null) {
          const ours = (payload: unknown): payload is Record<string, unknown> =>
            typeof payload === "object" && payload !== null && (payload as { sessionId?: unknown }).sessionId === sessionId;
          const store = tabStore.getState();
          // Output is acknowledged once the widget has parsed it (not painted: a hidden pane keeps
          // up), so the shell sends only as much as the terminal takes. The pane's own lines go
          // through the same feeder, in order with the output, which also tells the widget when
          // output floods in, so that it draws less often meanwhile.
          const feeder = createOutputFeeder(
            { write: (data, parsed) => terminal.write(data, parsed), flooding: (on) => markFlood(terminal, on) },
            (count, wanted) => acknowledgeWhenAllowed(count, () => acknowledgeOutput(sessionId, count, wanted)),
          );
          cleanups.push(() => feeder.dispose());
          const showOutput = (payload: Record<string, unknown>) => {
            const bytes = decodeBase64(String(payload.data ?? ""));
            recordOutput(sessionId, bytes);
            feeder.push(bytes);
          };
          const events: [string, (payload: Record<string, unknown>) => void][] =
            kind === "local"
              ? [
                  [LOCAL_DATA_EVENT, showOutput],
                  [
                    LOCAL_STATUS_EVENT,
                    (payload) => {
                      store.applyLocalStatus(sessionId, payload.status);
                      feeder.pushText(statusLine(String(payload.status)));
                    },
                  ],
                  [
                    LOCAL_ERROR_EVENT,
                    (payload) => {
                      store.applyError(sessionId, String(payload.message));
                      feeder.pushText(errorLine(String(payload.message)));
                    },
                  ],
                ]
              : [
                  [SSH_DATA_EVENT, showOutput],
                  [SSH_STATUS_EVENT, (payload) => feeder.pushText(statusLine(String(payload.status)))],
                  [
                    SSH_ERROR_EVENT,
                    (payload) => {
                      store.applyError(sessionId, String(payload.message));
                      feeder.pushText(errorLine(String(payload.message)));
                    },
                  ],
                ];
          const dataEvent = kind === "local" ? LOCAL_DATA_EVENT : SSH_DATA_EVENT;
          for (const [event, handle] of events) {
            subscribe<unknown>(event, (payload) => {
              if (ours(payload)) handle(payload);
            }).then(
              (unsubscribe: Unsubscribe) => {
                if (disposed) {
                  unsubscribe();
                  return;
                }
                cleanups.push(unsubscribe);
                // Claimed once the output has somewhere to go; released before the listener goes.
                if (event === dataEvent) {
                  claimOutput(sessionId);
                  cleanups.push(() => releaseOutput(sessionId));
                }
              },
              (error: unknown) => terminal.write(failureLine("Event listener failed: ", messageOf(error) ?? String(error))),
            );
          }
        }

        if (sessionId !== null) {
          cleanups.push(registerTerminalWriter(sessionId, (bytes, parsed) => terminal.write(bytes, parsed)));
          cleanups.push(registerTerminalTitles(sessionId, terminal));
          cleanups.push(
            registerTerminal(sessionId, {
              kind,
              selection: () => terminal.getSelection().trim() || null,
              screenLines: () => {
                const buffer = terminal.buffer.active;
                const lines: string[] = [];
                for (let row = Math.max(0, buffer.length - RECENT_LINES); row < buffer.length; row++) lines.push(buffer.getLine(row)?.translateToString(true) ?? "");
                return lines;
              },
            }),
          );
        }
        cleanups.push(
          registerScreen(element, {
            rows: () => {
              const buffer = terminal.buffer.active;
              const rows: string[] = [];
              for (let row = buffer.viewportY; row < buffer.viewportY + terminal.rows; row++) rows.push(buffer.getLine(row)?.translateToString(true) ?? "");
              return rows.join("\n");
            },
            selection: () => terminal.getSelection(),
          }),
        );
        const openMenu = (event: MouseEvent) => {
          const selection = terminal.getSelection();
          if (selection.trim() === "") return;
          event.preventDefault();
          setMenu({ x: event.clientX, y: event.clientY, selection });
        };
        element.addEventListener("contextmenu", openMenu);
        cleanups.push(() => element.removeEventListener("contextmenu", openMenu));

        widgetRef.current = { terminal, requestFit };
        cleanups.push(() => {
          fits.dispose();
          widgetRef.current = null;
          terminal.dispose();
        });
        requestFit();
        if (visibleRef.current && !dialogHasFocus()) terminal.focus();
      },
      (error: unknown) => {
        if (!disposed) element.textContent = messageOf(error) ?? "";
      },
    );

    return () => {
      disposed = true;
      setMenu(null);
      for (const cleanup of cleanups.reverse()) cleanup();
    };
  }, [sessionId, kind]);

  useEffect(() => {
    const widget = widgetRef.current;
    if (widget === null) return;
    widget.terminal.options.theme = widgetTheme(theme);
    if (elementRef.current !== null) elementRef.current.style.backgroundColor = TERMINAL_PALETTES[theme].background;
  }, [theme]);

  useEffect(() => {
    const widget = widgetRef.current;
    if (widget !== null) widget.terminal.options.scrollback = scrollback;
  }, [scrollback]);

  useEffect(() => {
    const widget = widgetRef.current;
    if (widget === null) return;
    widget.terminal.options.fontFamily = terminalFontStack(fontFamily);
    widget.terminal.options.fontSize = fontSize;
    widget.terminal.options.cursorStyle = cursorStyle;
    const frame = requestAnimationFrame(() => widget.requestFit());
    return () => cancelAnimationFrame(frame);
  }, [fontFamily, fontSize, cursorStyle]);

  useEffect(() => {
    if (!visible) return;
    const frame = requestAnimationFrame(() => {
      const widget = widgetRef.current;
      if (widget === null) return;
      widget.requestFit();
      if (focused && !dialogHasFocus()) widget.terminal.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, focused]);

  return (
    <>
      <div
        ref={elementRef}
        className={kind === "local" ? "terminal-host is-local" : "terminal-host"}
        aria-label={kind === "local" ? "Local terminal" : "SSH terminal"}
      />
      {menu !== null && <TerminalContextMenu place={menu} onClose={() => setMenu(null)} />}
    </>
  );
}
