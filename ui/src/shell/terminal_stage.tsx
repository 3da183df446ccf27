// The terminal stage: the welcome view without an active tab, else the toolbar and the tab bodies.
import { FolderOpen, LoaderCircle, Unplug } from "lucide-react";
import { useStore } from "zustand";
import { ProductLockup } from "../components/product_images";
import { PortForwardsButton, PortForwardsTabBody } from "../forwards/forwards_tab";
import { FileManager } from "../files/file_manager";
import { openFilesForActiveHost } from "../files/open_files";
import { cn } from "../lib/class_names";
import { connectStore } from "../stores/connect_store";
import { type Host, hostStore } from "../stores/host_store";
import { type ScopedError, toolbarError } from "../stores/scoped_error";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { isTerminalTab } from "../tabs/tab_model";
import { SplitWorkspace } from "./split_workspace";

interface TerminalStageProps {
  connectError: ScopedError | null;
  onAddHost(): void;
  onOpenLocal(): void;
  onManageGroups(): void;
  onDisconnect(): void;
  // Connects the active tab's host.
  onConnect(): void;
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
          {/* Files tabs stay mounted while hidden, keeping each pane's folder, checks and password. */}
          {tabs
            .filter((tab) => tab.kind === "sftp" && tab.hostId)
            .map((tab) => (
              <div key={tab.id} className="terminal-persist" hidden={tab.id !== activeTabId}>
                <FileManager hostId={tab.hostId ?? ""} className="sftp-browser-tab" />
              </div>
            ))}
          {activeTab?.kind === "forwards" && <PortForwardsTabBody key={activeTab.id} tab={activeTab} />}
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

function TerminalToolbar({ connectError, onDisconnect, onConnect }: TerminalStageProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeSessionId = useStore(tabStore, (state) => state.activeSessionId);
  const sessions = useStore(tabStore, (state) => state.sessions);
  const lastError = useStore(tabStore, (state) => state.lastError);
  const connecting = useStore(connectStore, (state) => state.connecting);
  const hosts = useStore(hostStore, (state) => state.hosts);
  const tab = tabs.find((entry) => entry.id === activeTabId);
  if (tab === undefined) return null;

  const session = activeSessionId === null ? undefined : sessions[activeSessionId];
  const banner =
    tab.kind === "local"
      ? "Local shell — runs on this machine"
      : tab.kind in TOOL_BANNERS
        ? TOOL_BANNERS[tab.kind] + (tab.hostLabel ?? "")
        : null;
  const error = toolbarError(tab.hostId, connectError, lastError);
  const live = session !== undefined && (session.status === "connected" || CONNECTING.has(session.status));
  const hostKnown = tab.kind === "ssh" && hosts.some((host) => host.id === tab.hostId);

  return (
    <div className="terminal-toolbar">
      {banner !== null && <span className={cn("terminal-banner", tab.kind === "local" && "local-banner")}>{banner}</span>}
      {session?.status === "connected" && tab.kind === "ssh" && (
        <button type="button" className="secondary-button is-small" onClick={openFilesForActiveHost}>
          <FolderOpen size={13} aria-hidden="true" />
          Files
        </button>
      )}
      {session?.status === "connected" && tab.kind === "ssh" && <PortForwardsButton />}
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
      {!live && hostKnown && (
        <button type="button" className="primary-button is-small" disabled={connecting} onClick={onConnect}>
          Connect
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
