// The Port forwards tab: the toolbar button that opens it from a connected SSH tab, and its body,
// which the stage mounts only while the tab is active (leaving it ends the panel and its polling).
import { hostStore } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { type TabBodyProps, tabKind } from "../tabs/tab_kinds";
import { activeHostId } from "./active_host";
import { PortForwardsPanel } from "./port_forwards_panel";

// Opens or activates the active host's Port forwards tab, linked to the active session.
export function openPortForwards(): void {
  const tabs = tabStore.getState();
  const hostId = activeHostId(tabs, shellStore.getState().activeHostId);
  const sessionId = tabs.activeSessionId;
  if (hostId === null || sessionId === null) return;
  const sessionLabel = tabs.sessions[sessionId]?.hostLabel;
  const label =
    hostStore.getState().hosts.find((host) => host.id === hostId)?.label ?? (typeof sessionLabel === "string" ? sessionLabel : hostId);
  tabs.openForwardsTab(hostId, label, sessionId);
}

export function PortForwardsButton() {
  const Icon = tabKind("forwards").icon;
  return (
    <button type="button" className="secondary-button is-small" onClick={openPortForwards}>
      <Icon size={13} aria-hidden="true" />
      Port forwards
    </button>
  );
}

export function PortForwardsTabBody({ tab }: TabBodyProps) {
  return <PortForwardsPanel className="port-forwards-tab" hostId={tab.hostId} sessionId={tab.linkedSessionId} hostFixed />;
}
