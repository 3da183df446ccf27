// The terminal stage: the welcome view without an active tab, else the toolbar and the tab bodies.
import { LoaderCircle, Unplug, WandSparkles } from "lucide-react";
import { Fragment, useMemo } from "react";
import { useStore } from "zustand";
import { ProductLockup } from "../components/product_images";
import { openDeployPanel } from "../deploy/open_deploy";
import { PortForwardsButton } from "../forwards/forwards_tab";
import { openFilesForActiveHost } from "../files/open_files";
import { cn } from "../lib/class_names";
import { resolveRunTarget } from "../snippets/run_target";
import { aiPanelStore } from "../stores/ai_panel_store";
import { connectStore } from "../stores/connect_store";
import { type Host, hostStore } from "../stores/host_store";
import { type ScopedError, toolbarError } from "../stores/scoped_error";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { type TabBody, type TabKind, tabKind, tabKinds } from "../tabs/tab_kinds";
import type { TabRecord } from "../tabs/tab_model";
import { isApplePlatform, shortcutLabel } from "./shortcuts";

interface TerminalStageProps {
  connectError: ScopedError | null;
  onAddHost(): void;
  onOpenLocal(): void;
  onManageGroups(): void;
  onDisconnect(): void;
  // Connects the active tab's host.
  onConnect(): void;
  onConnectHost(host: Host, tabId: string, paneId: string): void;
  onQuickCommand(): void;
}

const CONNECTING: ReadonlySet<unknown> = new Set(["connecting", "authenticating", "opening_pty"]);

// Each view of the registry with the kinds that show it, in registry order (SSH and local tabs
// share theirs).
function bodyGroups(): { body: TabBody; kinds: ReadonlySet<TabKind> }[] {
  const groups = new Map<TabBody, Set<TabKind>>();
  for (const kind of tabKinds()) {
    const { body } = tabKind(kind);
    if (body === null) continue;
    const kinds = groups.get(body) ?? new Set<TabKind>();
    kinds.add(kind);
    groups.set(body, kinds);
  }
  return [...groups].map(([body, kinds]) => ({ body, kinds }));
}

// The toolbar's banner: a tool tab's view and host, or what the terminal kind says of itself.
function bannerOf(tab: TabRecord): string | null {
  const { role, title } = tabKind(tab.kind);
  if (title.banner === undefined) return null;
  return role === "tool" ? `${title.banner} — ${tab.hostLabel ?? ""}` : title.banner;
}

export function TerminalStage(props: TerminalStageProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  // An "always" view stays mounted while hidden, in a wrapper that hides it; an "active" one is
  // mounted only while its tab is shown.
  const bodyOf = ({ component: Body, mount, needsHost }: TabBody, tab: TabRecord) => {
    const visible = tab.id === activeTabId;
    if (needsHost === true && !tab.hostId) return null;
    if (mount === "active") return visible ? <Body key={tab.id} tab={tab} visible onConnectHost={props.onConnectHost} /> : null;
    return (
      <div key={tab.id} className="terminal-persist" hidden={!visible}>
        <Body tab={tab} visible={visible} onConnectHost={props.onConnectHost} />
      </div>
    );
  };
  return (
    <div className={cn("terminal-stage", activeTab === undefined ? "is-welcome" : "is-session")}>
      {activeTab === undefined && <WelcomeView {...props} />}
      <div className="terminal-session" hidden={activeTab === undefined}>
        {activeTab !== undefined && <TerminalToolbar {...props} />}
        <div className="terminal-body">
          {bodyGroups().map(({ body, kinds }, index) => (
            <Fragment key={index}>{tabs.filter((tab) => kinds.has(tab.kind)).map((tab) => bodyOf(body, tab))}</Fragment>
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

function TerminalToolbar({ connectError, onDisconnect, onConnect, onQuickCommand }: TerminalStageProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeSessionId = useStore(tabStore, (state) => state.activeSessionId);
  const sessions = useStore(tabStore, (state) => state.sessions);
  const lastError = useStore(tabStore, (state) => state.lastError);
  const connecting = useStore(connectStore, (state) => state.connecting);
  const hosts = useStore(hostStore, (state) => state.hosts);
  const aiEnabled = useStore(aiPanelStore, (state) => state.settings?.enabled === true);
  const targetUsable = useMemo(
    () => resolveRunTarget({ tabs, activeTabId, activeSessionId, sessions }).ok,
    [tabs, activeTabId, activeSessionId, sessions],
  );
  const tab = tabs.find((entry) => entry.id === activeTabId);
  if (tab === undefined) return null;

  const session = activeSessionId === null ? undefined : sessions[activeSessionId];
  const banner = bannerOf(tab);
  const FilesIcon = tabKind("sftp").icon;
  const DeployIcon = tabKind("deploy").icon;
  const error = toolbarError(tab.hostId, connectError, lastError);
  const live = session !== undefined && (session.status === "connected" || CONNECTING.has(session.status));
  const hostKnown = tab.kind === "ssh" && hosts.some((host) => host.id === tab.hostId);

  return (
    <div className="terminal-toolbar">
      {banner !== null && <span className={cn("terminal-banner", tab.kind === "local" && "local-banner")}>{banner}</span>}
      {session?.status === "connected" && tab.kind === "ssh" && (
        <button type="button" className="secondary-button is-small" title="Open Deploy panel" onClick={openDeployPanel}>
          <DeployIcon size={13} aria-hidden="true" />
          Deploy
        </button>
      )}
      {session?.status === "connected" && tab.kind === "ssh" && (
        <button type="button" className="secondary-button is-small" onClick={openFilesForActiveHost}>
          <FilesIcon size={13} aria-hidden="true" />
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
      {targetUsable && aiEnabled && <QuickCommandButton onClick={onQuickCommand} />}
    </div>
  );
}

function QuickCommandButton({ onClick }: { onClick(): void }) {
  const keys = shortcutLabel("quick-command", isApplePlatform(navigator.platform));
  return (
    <button
      type="button"
      className="terminal-shortcut-hint"
      aria-label={`Quick command (${keys})`}
      title="Describe a command in plain language — only the command is inserted at your shell prompt"
      onClick={onClick}
    >
      <WandSparkles size={13} aria-hidden="true" />
      Quick command
      <kbd className="kbd">{keys}</kbd>
    </button>
  );
}
