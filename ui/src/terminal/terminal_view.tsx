// A pane's terminal widget: shows one session's output, sends its input and size, follows the
// theme and the terminal settings.
import type { FitAddon } from "@xterm/addon-fit";
import type { ITheme, Terminal } from "@xterm/xterm";
import { useEffect, useRef } from "react";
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
import { messageOf, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { type AppliedTheme, TERMINAL_PALETTES } from "../shell/theme";
import { asSessionStatus } from "../tabs/tab_model";
import { terminalFontStack } from "./terminal_font";
import { type TerminalKind, bannerLines, decodeBase64, errorLine, failureLine, statusLine } from "./terminal_text";
import { loadXterm } from "./xterm_loader";

// Smaller than this in either direction, an element is hidden or collapsing: no fit.
const MIN_FIT_SIZE_PX = 20;
// Fits settle over a few frames while layouts around the pane finish moving.
const REFIT_DELAYS_MS = [32, 96, 180];
// One size report after a burst of fits.
const RESIZE_SEND_DELAY_MS = 80;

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
  const palette = TERMINAL_PALETTES[theme];
  return {
    background: palette.background,
    foreground: palette.foreground,
    cursor: palette.cursor ?? palette.foreground,
    selectionBackground: palette.selection,
  };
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

  useEffect(() => {
    const element = elementRef.current;
    if (element === null) return;
    let disposed = false;
    const cleanups: (() => void)[] = [];
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const frames = new Set<number>();
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;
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
        terminal.loadAddon(new WebLinksAddon());
        terminal.open(element);
        element.style.backgroundColor = TERMINAL_PALETTES[applied].background;

        const sendSize = () => {
          resizeTimer = null;
          if (!live || sessionId === null) return;
          const resize = kind === "local" ? localPtyResize : sshResize;
          resize(sessionId, terminal.cols, terminal.rows).catch(() => {});
        };
        const fitNow = () => {
          if (disposed || element.clientWidth < MIN_FIT_SIZE_PX || element.clientHeight < MIN_FIT_SIZE_PX) return;
          fit.fit();
          terminal.refresh(0, terminal.rows - 1);
          if (resizeTimer !== null) clearTimeout(resizeTimer);
          resizeTimer = setTimeout(sendSize, RESIZE_SEND_DELAY_MS);
        };
        const cancelFits = () => {
          for (const frame of frames) cancelAnimationFrame(frame);
          for (const timer of timers) clearTimeout(timer);
          frames.clear();
          timers.clear();
        };
        const requestFit = () => {
          cancelFits();
          const outer = requestAnimationFrame(() => {
            frames.delete(outer);
            const inner = requestAnimationFrame(() => {
              frames.delete(inner);
              fitNow();
            });
            frames.add(inner);
          });
          frames.add(outer);
          for (const delay of REFIT_DELAYS_MS) {
            const timer = setTimeout(() => {
              timers.delete(timer);
              fitNow();
            }, delay);
            timers.add(timer);
          }
        };
        fitNow();

        terminal.write(bannerLines(kind, sessionId !== null));

        const input = terminal.onData((data) => {
          if (!live || sessionId === null) return;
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
          const events: [string, (payload: Record<string, unknown>) => void][] =
            kind === "local"
              ? [
                  [LOCAL_DATA_EVENT, (payload) => terminal.write(decodeBase64(String(payload.data ?? "")))],
                  [
                    LOCAL_STATUS_EVENT,
                    (payload) => {
                      store.applyLocalStatus(sessionId, payload.status);
                      terminal.write(statusLine(String(payload.status)));
                    },
                  ],
                  [
                    LOCAL_ERROR_EVENT,
                    (payload) => {
                      store.applyError(sessionId, String(payload.message));
                      terminal.write(errorLine(String(payload.message)));
                    },
                  ],
                ]
              : [
                  [SSH_DATA_EVENT, (payload) => terminal.write(decodeBase64(String(payload.data ?? "")))],
                  [SSH_STATUS_EVENT, (payload) => terminal.write(statusLine(asSessionStatus(payload.status)))],
                  [
                    SSH_ERROR_EVENT,
                    (payload) => {
                      store.applyError(sessionId, String(payload.message));
                      terminal.write(errorLine(String(payload.message)));
                    },
                  ],
                ];
          for (const [event, handle] of events) {
            subscribe<unknown>(event, (payload) => {
              if (ours(payload)) handle(payload);
            }).then(
              (unsubscribe: Unsubscribe) => {
                if (disposed) unsubscribe();
                else cleanups.push(unsubscribe);
              },
              (error: unknown) => terminal.write(failureLine("Event listener failed: ", messageOf(error) ?? String(error))),
            );
          }
        }

        widgetRef.current = { terminal, requestFit };
        cleanups.push(() => {
          cancelFits();
          if (resizeTimer !== null) clearTimeout(resizeTimer);
          widgetRef.current = null;
          terminal.dispose();
        });
        requestFit();
        if (visibleRef.current) terminal.focus();
      },
      (error: unknown) => {
        if (!disposed) element.textContent = messageOf(error) ?? "";
      },
    );

    return () => {
      disposed = true;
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
      if (focused) widget.terminal.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, focused]);

  return (
    <div
      ref={elementRef}
      className={kind === "local" ? "terminal-host is-local" : "terminal-host"}
      aria-label={kind === "local" ? "Local terminal" : "SSH terminal"}
    />
  );
}
