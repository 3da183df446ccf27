// The active tab, host and session the AI panel works with: as the views draw them, and as they
// stand at the moment of a click. The host is the shell's active host: the active tab's own, else
// the sidebar's or the active session's (see activeHostId).
import { useStore } from "zustand";
import type { Host } from "../bridge";
import { activeHostId } from "../forwards/active_host";
import type { SendContext } from "../stores/ai_panel_store";
import { hostStore } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import type { TabRecord } from "../tabs/tab_model";

function pick(tabs: readonly TabRecord[], activeTabId: string | null, hosts: readonly Host[], hostId: string | null, sessionId: string | null): SendContext {
  return {
    tab: tabs.find((tab) => tab.id === activeTabId) ?? null,
    host: hosts.find((host) => host.id === hostId) ?? null,
    sessionId,
  };
}

export function activeContext(): SendContext {
  const tabs = tabStore.getState();
  const hostId = activeHostId(tabs, shellStore.getState().activeHostId);
  return pick(tabs.tabs, tabs.activeTabId, hostStore.getState().hosts, hostId, tabs.activeSessionId);
}

export function useActiveContext(): SendContext {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const sessionId = useStore(tabStore, (state) => state.activeSessionId);
  const hosts = useStore(hostStore, (state) => state.hosts);
  const sidebarHostId = useStore(shellStore, (state) => state.activeHostId);
  const hostId = useStore(tabStore, (state) => activeHostId(state, sidebarHostId));
  return pick(tabs, activeTabId, hosts, hostId, sessionId);
}
