// The terminal stage: the welcome view without an active tab, else the toolbar and the tab bodies.
import { LoaderCircle, Unplug } from "lucide-react";
import { useStore } from "zustand";
import { ProductLockup } from "../components/product_images";
import { cn } from "../lib/class_names";
import type { Host } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { isTerminalTab } from "../tabs/tab_model";
import { SplitWorkspace } from "./split_workspace";

interface TerminalStageProps {
  connectError: string | null;
  onAddHost(): void;
  onOpenLocal(): void;
  onManageGroups(): void;
  onDisconnect(): void;
  onConnectHost(host: Host, tabId: string, paneId: string): void;
}

const TOOL_BANNERS: Readonly<Record<string, string>> = {
  sftp: "Files — ",
  forwards: "SSH port forwards — ",
  deploy: "Deploy — ",
};

const CONNECTING: ReadonlySet<unknown> = new Set(["connecting", "authenticating", "opening_pty"]);

export function TerminalStage(props: TerminalStageProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  return (
    <div className={cn("terminal-stage", activeTab === undefined ? "is-welcome" : "is-session")}>
      {activeTab === undefined && <WelcomeView {...props} />}
      <div className="terminal-session" hidden={activeTab === undefined}>
        {activeTab !== undefined && <TerminalToolbar {...props} />}
        <div className="terminal-body">
          {tabs.filter(isTerminalTab).map((tab) => (
            <div key={tab.id} className="terminal-persist" hidden={tab.id !== activeTabId}>
              <SplitWorkspace tab={tab} visible={tab.id === activeTabId} onConnectHost={props.onConnectHost} />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function WelcomeView({ onAddHost, onOpenLocal, onManageGroups }: TerminalStageProps) {
  const theme = useStore(shellStore, (state) => state.theme);
  return (
    <div className="terminal-content">
      <ProductLockup theme={theme} className="brand-lockup" />
      <h1 className="terminal-kicker">Your terminal, under your control.</h1>
      <p className="terminal-description">
        Select a host from the sidebar, open a local terminal, or add your first connection to get started.
      </p>
      <div className="terminal-actions">
        <button type="button" className="primary-button" onClick={onAddHost}>
          Add your first host
        </button>
        <button type="button" className="secondary-button" onClick={onOpenLocal}>
          Open local terminal
        </button>
        <button type="button" className="secondary-button" onClick={onManageGroups}>
          Manage groups
        </button>
      </div>
    </div>
  );
}

function TerminalToolbar({ connectError, onDisconnect }: TerminalStageProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeSessionId = useStore(tabStore, (state) => state.activeSessionId);
  const sessions = useStore(tabStore, (state) => state.sessions);
  const lastError = useStore(tabStore, (state) => state.lastError);
  const tab = tabs.find((entry) => entry.id === activeTabId);
  if (tab === undefined) return null;

  const session = activeSessionId === null ? undefined : sessions[activeSessionId];
  const banner =
    tab.kind === "local"
      ? "Local shell — runs on this machine"
      : tab.kind in TOOL_BANNERS
        ? TOOL_BANNERS[tab.kind] + (tab.hostLabel ?? "")
        : null;
  const error = connectError ?? lastError;

  return (
    <div className="terminal-toolbar">
      {banner !== null && <span className={cn("terminal-banner", tab.kind === "local" && "local-banner")}>{banner}</span>}
      {session?.status === "connected" && (
        <button type="button" className="secondary-button is-small" onClick={onDisconnect}>
          <Unplug size={13} aria-hidden="true" />
          Disconnect
        </button>
      )}
      {session !== undefined && CONNECTING.has(session.status) && (
        <button type="button" className="secondary-button is-small" disabled>
          <LoaderCircle className="spin" size={13} aria-hidden="true" />
          Connecting…
        </button>
      )}
      {error !== null && (
        <span className="terminal-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
