// The toolbar's "Files": opens, or brings forward, the active host's Files tab linked to the active
// session.
import { hostStore } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";

// The host of the active tab; else, with no active session, the sidebar's; else the active session's
// host when it is a saved one, otherwise the sidebar's.
export function activeHostId(): string | null {
  const { tabs, activeTabId, activeSessionId, sessions } = tabStore.getState();
  const sidebarHost = shellStore.getState().activeHostId;
  const tab = tabs.find((entry) => entry.id === activeTabId);
  if (tab?.hostId) return tab.hostId;
  if (activeSessionId === null) return sidebarHost;
  const hostId = sessions[activeSessionId]?.hostId;
  const saved = typeof hostId === "string" && hostStore.getState().hosts.some((host) => host.id === hostId);
  return saved ? (hostId as string) : sidebarHost;
}

export function openFilesForActiveHost(): void {
  const { tabs, activeTabId, activeSessionId } = tabStore.getState();
  const hostId = activeHostId();
  if (hostId === null || activeSessionId === null) return;
  const tab = tabs.find((entry) => entry.id === activeTabId);
  const label = hostStore.getState().hosts.find((host) => host.id === hostId)?.label ?? tab?.hostLabel ?? hostId;
  tabStore.getState().openFilesTab(hostId, label, activeSessionId);
}
