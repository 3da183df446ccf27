// The page's start-up work that lives as long as the page: stored tabs, session and assistant
// events, and the stores' refreshes. Runs once, whatever the view does with its effects.
import {
  AI_ERROR_EVENT,
  AI_STREAM_EVENT,
  LOCAL_REMOVED_EVENT,
  SSH_ERROR_EVENT,
  SSH_HOST_KEY_EVENT,
  SSH_REMOVED_EVENT,
  SSH_STATUS_EVENT,
  isDesktopShell,
  subscribe,
} from "../bridge";
import { readStorage, writeStorage } from "../lib/storage";
import { aiPanelStore } from "../stores/ai_panel_store";
import { hostStore } from "../stores/host_store";
import { settingsSettled, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { snippetStore } from "../stores/snippet_store";
import { tabStore } from "../stores/tab_store";
import { startAutoUpdateCheck } from "../stores/update_store";
import { TABS_STORAGE_KEY, parseStoredTabs, serializeTabs } from "../tabs/stored_tabs";
import { onErrorEvent, onHostKeyEvent, onStatusEvent } from "../terminal/connect_flow";

let started = false;

interface SessionEvent {
  sessionId?: unknown;
}

const isRecord = (payload: unknown): payload is Record<string, unknown> =>
  typeof payload === "object" && payload !== null && !Array.isArray(payload);

export function startWorkspace(): void {
  if (started) return;
  started = true;

  // The previous run's tabs, read before this run writes the list for the first time.
  const stored = parseStoredTabs(readStorage(TABS_STORAGE_KEY));
  tabStore.subscribe((state, previous) => {
    if (state.tabs !== previous.tabs || state.activeTabId !== previous.activeTabId) {
      writeStorage(TABS_STORAGE_KEY, serializeTabs(state.tabs, state.activeTabId));
    }
  });

  void hostStore.getState().refresh();
  void snippetStore.getState().refresh();
  void settingsStore.getState().refresh();
  void aiPanelStore.getState().refresh();
  // The banner's automatic check, inside the desktop shell once the stored settings are known.
  startAutoUpdateCheck();

  // The highlighted host goes when the host list no longer has it.
  hostStore.subscribe((state) => {
    const { activeHostId, setActiveHost } = shellStore.getState();
    if (state.status === "ready" && activeHostId !== null && !state.hosts.some((host) => host.id === activeHostId)) {
      setActiveHost(null);
    }
  });

  // Tabs come back once the stored settings are known (the defaults when they cannot be read).
  const restore = () => {
    if (!settingsStore.getState().settings.restoreTabs) return;
    if (!tabStore.getState().restore(stored.descriptors, stored.activeId)) return;
    const active = stored.descriptors.find((entry) => entry.sessionId === stored.activeId);
    if (active !== undefined && active.hostId !== "") shellStore.getState().setActiveHost(active.hostId);
  };
  if (settingsSettled(settingsStore.getState())) restore();
  else {
    const stop = settingsStore.subscribe((state) => {
      if (!settingsSettled(state)) return;
      stop();
      restore();
    });
  }

  if (isDesktopShell()) {
    const store = () => tabStore.getState();
    const sessionOf = (payload: SessionEvent) => (typeof payload.sessionId === "string" ? payload.sessionId : null);
    // A listener that cannot be made leaves the tabs as the session list refresh sees them.
    const ignore = () => {};
    const handlers: [string, (payload: Record<string, unknown>) => void][] = [
      [SSH_HOST_KEY_EVENT, onHostKeyEvent],
      [SSH_STATUS_EVENT, onStatusEvent],
      [SSH_ERROR_EVENT, onErrorEvent],
    ];
    for (const [event, handle] of handlers) {
      subscribe<unknown>(event, (payload) => {
        if (isRecord(payload)) handle(payload);
      }).catch(ignore);
    }
    for (const event of [SSH_REMOVED_EVENT, LOCAL_REMOVED_EVENT]) {
      subscribe<SessionEvent>(event, (payload) => {
        const sessionId = sessionOf(payload);
        if (sessionId !== null) store().removeSession(sessionId);
      }).catch(ignore);
    }
    // The assistant's streamed text and run failures, for whichever run the panel follows.
    subscribe<unknown>(AI_STREAM_EVENT, (payload) => {
      if (isRecord(payload) && typeof payload.runId === "string" && typeof payload.delta === "string") {
        aiPanelStore.getState().appendStreamDelta({ runId: payload.runId, delta: payload.delta });
      }
    }).catch(ignore);
    subscribe<unknown>(AI_ERROR_EVENT, (payload) => {
      if (isRecord(payload) && typeof payload.runId === "string" && typeof payload.message === "string") {
        aiPanelStore.getState().handleRunError({ runId: payload.runId, message: payload.message });
      }
    }).catch(ignore);
    void store().refresh();
  }
}
