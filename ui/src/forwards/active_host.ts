// The active host as the toolbar, the tool tabs and the settings see it.
import type { TabState } from "../stores/tab_store";

type TabView = Pick<TabState, "tabs" | "activeTabId" | "activeSessionId" | "sessions">;

// The active tab's host when it has one; else, without an active session, the sidebar's host; else
// the active session's host, or the sidebar's when that record or its host is missing.
export function activeHostId(state: TabView, sidebarHostId: string | null): string | null {
  const tab = state.tabs.find((entry) => entry.id === state.activeTabId);
  if (tab?.hostId != null) return tab.hostId;
  if (state.activeSessionId === null) return sidebarHostId;
  const host = state.sessions[state.activeSessionId]?.hostId;
  return typeof host === "string" ? host : sidebarHostId;
}
