// The status bar: offline indicator, bridge status, and the saved host and group counts.
import { useStore } from "zustand";
import { countLabel, hostStore } from "../stores/host_store";

export function StatusBar({ bridgeStatus }: { bridgeStatus: string }) {
  const hostCount = useStore(hostStore, (state) => state.hosts.length);
  const groupCount = useStore(hostStore, (state) => state.groups.length);
  return (
    <footer className="statusbar">
      <span className="status-indicator">
        <span className="status-dot" aria-hidden="true" />
        Offline
      </span>
      <span className="status-bridge">{bridgeStatus}</span>
      <span className="status-spacer" />
      <span className="status-hosts">{countLabel(hostCount, "host")}</span>
      <span className="status-groups">{countLabel(groupCount, "group")}</span>
    </footer>
  );
}
