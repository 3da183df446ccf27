// The application shell: the page's root view. It draws the frame, applies the theme, owns the
// keyboard shortcuts and the start-up work, and carries out the frame's actions.
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { quickCommandRefusal } from "../ai/quick_command";
import { QuickCommandDialog } from "../ai/quick_command_dialog";
import { buildInfo, healthCheck, isDesktopShell, localPtyWrite, sshWrite } from "../bridge";
import { type ConfirmRequest, ConfirmDialog } from "../components/confirm_dialog";
import { ToastStack } from "../components/toast_stack";
import { DeployWizard } from "../deploy/deploy_wizard";
import { openDeployPanel } from "../deploy/open_deploy";
import { GroupsManager } from "../hosts/groups_manager";
import { HostEditor } from "../hosts/host_editor";
import { HostList } from "../hosts/host_list";
import { KeysSheet } from "../keys/keys_sheet";
import { SettingsDialog } from "../settings/settings_dialog";
import { resolveRunTarget } from "../snippets/run_target";
import type { Snippet } from "../snippets/snippet_logic";
import { SnippetRunDialog } from "../snippets/snippet_run_dialog";
import { SnippetsDialog } from "../snippets/snippets_dialog";
import { aiPanelStore } from "../stores/ai_panel_store";
import { connectStore } from "../stores/connect_store";
import { type Host, hostStore } from "../stores/host_store";
import { noticeStore } from "../stores/notice_store";
import { scopedError } from "../stores/scoped_error";
import { messageOf, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import { tabKind } from "../tabs/tab_kinds";
import type { TabRecord } from "../tabs/tab_model";
import { emptySshPane, hasLivePane, isTerminalTab } from "../tabs/tab_model";
import { CommandPalette } from "./command_palette";
import { FIX_DRAFT, PLAN_DRAFT, type PaletteActionId } from "./palette_entries";
import { type ShortcutId, findShortcut, isTextField } from "./shortcuts";
import { type SidebarDialog, Sidebar } from "./sidebar";
import { StatusBar } from "./status_bar";
import { TabBar } from "./tab_bar";
import { TerminalStage } from "./terminal_stage";
import { LIGHT_SCHEME_QUERY, applyTheme, followsSystem, resolveTheme, systemPrefersLight } from "./theme";
import { ConnectProgressDialog, HostKeyPrompt, PasswordPrompt } from "../terminal/connect_dialogs";
import { askPasswordToReconnect, connectHost } from "../terminal/connect_flow";
import { forgetPassword } from "../terminal/password_cache";
import { TopBar } from "./top_bar";
import { UpdateBanner } from "./update_banner";
import { WelcomeDialog } from "./welcome_dialog";
import { WorkspaceSplit } from "./workspace_split";
import { startWorkspace } from "./startup";

// Dialogs of other views that the frame opens; each view renders its own when it is open.
export type FrameDialog = SidebarDialog | "settings";

export function AppShell() {
  const sidebarCollapsed = useStore(shellStore, (state) => state.sidebarCollapsed);
  const theme = useStore(shellStore, (state) => state.theme);
  const preference = useStore(settingsStore, (state) => state.settings.theme);
  const [bridgeStatus, setBridgeStatus] = useState("Checking desktop bridge…");
  const [buildVersion, setBuildVersion] = useState("0.1.0-preview");
  const [dialog, setDialog] = useState<FrameDialog | null>(null);
  const [editedHost, setEditedHost] = useState<Host | null>(null);
  const [pendingSnippet, setPendingSnippet] = useState<Snippet | null>(null);
  const connectError = useStore(connectStore, (state) => state.connectError);
  const setConnectError = connectStore.getState().setConnectError;
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const activeSessionId = useStore(tabStore, (state) => state.activeSessionId);
  const sessions = useStore(tabStore, (state) => state.sessions);
  const runTarget = useMemo(
    () => resolveRunTarget({ tabs, activeTabId, activeSessionId, sessions }),
    [tabs, activeTabId, activeSessionId, sessions],
  );
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [quickCommandOpen, setQuickCommandOpen] = useState(false);
  // The host the sidebar's "Link project…" opened the deploy wizard for; null while it is closed.
  const [linkHostId, setLinkHostId] = useState<string | null>(null);

  useEffect(() => applyTheme(theme), [theme]);

  useEffect(() => {
    const apply = () => shellStore.getState().setTheme(resolveTheme(preference, systemPrefersLight()));
    apply();
    if (!followsSystem(preference) || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(LIGHT_SCHEME_QUERY);
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [preference]);

  useEffect(() => {
    startWorkspace();
    let mounted = true;
    Promise.all([healthCheck(), buildInfo()]).then(
      ([health, info]) => {
        if (!mounted) return;
        setBridgeStatus(health);
        setBuildVersion(info.version);
      },
      () => {
        if (mounted) setBridgeStatus("Desktop bridge unavailable");
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  const openLocal = async () => {
    if (!isDesktopShell()) {
      setConnectError(scopedError("Local terminals require the desktop bridge."));
      return;
    }
    try {
      await tabStore.getState().openLocalTab(settingsStore.getState().settings.localShell);
      setConnectError(null);
    } catch (error) {
      setConnectError(scopedError(messageOf(error) ?? String(error)));
    }
  };

  const selectTab = (tab: TabRecord) => {
    tabStore.getState().setActiveTab(tab.id);
    if (tab.hostId !== null) shellStore.getState().setActiveHost(tab.hostId);
  };

  const stepTab = (step: 1 | -1) => {
    const { tabs, activeTabId } = tabStore.getState();
    if (tabs.length === 0) return;
    const index = tabs.findIndex((tab) => tab.id === activeTabId);
    const next = index < 0 ? (step === 1 ? 0 : tabs.length - 1) : (index + step + tabs.length) % tabs.length;
    selectTab(tabs[next]);
  };

  const closeFromTabBar = (tab: TabRecord) => {
    const store = tabStore.getState();
    if (!isTerminalTab(tab) || !hasLivePane(tab)) {
      store.closeTab(tab.id);
      return;
    }
    const note = tabKind(tab.kind).closeNote ?? "";
    setConfirm({
      title: `Close ${tab.title}?`,
      description: `This tab has an active session. Closing will terminate the connection${note}.`,
      confirmLabel: "Close",
      async onConfirm() {
        for (const pane of Object.values(tab.panes)) {
          if (pane.sessionId === null) continue;
          tabStore.getState().cancelReconnect(pane.sessionId);
          await tabStore.getState().disconnect(pane.sessionId);
        }
        tabStore.getState().closeTab(tab.id);
      },
    });
  };

  const disconnectActive = () => {
    const { activeSessionId: sessionId, sessions } = tabStore.getState();
    if (sessionId === null) return;
    const act = async () => {
      const hostId = sessions[sessionId]?.hostId;
      if (typeof hostId === "string") forgetPassword(hostId);
      await tabStore.getState().disconnect(sessionId);
      noticeStore.getState().push({ title: "Disconnected", tone: "info" });
    };
    if (!settingsStore.getState().settings.confirmDisconnect) {
      void act();
      return;
    }
    setConfirm({
      title: "Disconnect session?",
      description: "Close the active session? Unsaved remote work may be interrupted.",
      confirmLabel: "Disconnect",
      danger: true,
      onConfirm: () => void act(),
    });
  };

  const reconnectActive = () => {
    const sessionId = tabStore.getState().activeSessionId;
    if (sessionId === null) {
      noticeStore.getState().push({ title: "No active session to reconnect", tone: "error" });
      return;
    }
    if (askPasswordToReconnect(sessionId)) return;
    void tabStore
      .getState()
      .reconnectNow(sessionId)
      .then((session) => {
        if (session === null) setConnectError(tabStore.getState().lastError);
      });
  };

  const openDialog = (next: FrameDialog) => {
    if (next === "host-editor") setEditedHost(null);
    setDialog(next);
  };
  const editHost = (host: Host) => {
    setEditedHost(host);
    setDialog("host-editor");
  };
  const connectActiveHost = () => {
    const { tabs, activeTabId } = tabStore.getState();
    const tab = tabs.find((entry) => entry.id === activeTabId);
    const hostId = tab?.hostId ?? shellStore.getState().activeHostId;
    const host = hostStore.getState().hosts.find((entry) => entry.id === hostId);
    if (host === undefined) return;
    // An SSH tab whose focused pane holds no session (a restored one) connects in place.
    void connectHost(host, null, tab === undefined ? null : emptySshPane(tab));
  };
  // The tab bar's "Reconnect": a dropped session connects again (a password host's after asking for
  // the password); a tab without one connects its saved host into its focused pane.
  const reconnectTab = (tab: TabRecord) => {
    if (tab.sessionId !== null) {
      if (!askPasswordToReconnect(tab.sessionId)) void tabStore.getState().reconnectNow(tab.sessionId);
      return;
    }
    const host = hostStore.getState().hosts.find((entry) => entry.id === tab.hostId);
    const target = emptySshPane(tab);
    if (host === undefined || target === null) return;
    selectTab(tab);
    void connectHost(host, null, target);
  };
  const connectIntoPane = (host: Host, tabId: string, paneId: string) => {
    shellStore.getState().setActiveHost(host.id);
    void connectHost(host, null, { tabId, paneId });
  };

  // The target is resolved again at the moment of the run.
  const runSnippet = async (text: string) => {
    setPendingSnippet(null);
    const target = resolveRunTarget(tabStore.getState());
    if (!target.ok) {
      setConnectError(scopedError(target.reason));
      return;
    }
    try {
      await (target.kind === "local" ? localPtyWrite(target.sessionId, text) : sshWrite(target.sessionId, text));
    } catch (error) {
      setConnectError(scopedError(messageOf(error) ?? String(error)));
    }
  };

  const openQuickCommand = () => {
    const aiEnabled = aiPanelStore.getState().settings?.enabled === true;
    const refusal = quickCommandRefusal(resolveRunTarget(tabStore.getState()), aiEnabled);
    if (refusal !== null) {
      noticeStore.getState().push({ ...refusal, tone: "error" });
      return;
    }
    setQuickCommandOpen(true);
  };

  const linkProject = (host: Host) => {
    if (!settingsStore.getState().settings.deployEnabled) {
      noticeStore.getState().push({
        title: "Harbrek Deploy is disabled",
        description: "Open Settings → Deploy to enable it before linking projects.",
        tone: "info",
      });
      return;
    }
    setLinkHostId(host.id);
  };

  // The tab store keeps a tab with a live pane open.
  const closeActiveTab = () => {
    const { activeTabId, closeTab } = tabStore.getState();
    if (activeTabId !== null) closeTab(activeTabId);
  };

  // Each AI entry sets the panel's mode (a new conversation) before opening it.
  const paletteActions: Record<PaletteActionId, () => void> = {
    "new-host": () => openDialog("host-editor"),
    "new-local": () => void openLocal(),
    reconnect: reconnectActive,
    "close-tab": closeActiveTab,
    "toggle-sidebar": () => shellStore.getState().toggleSidebar(),
    snippets: () => setDialog("snippets"),
    groups: () => setDialog("groups"),
    "ai-panel": () => aiPanelStore.getState().togglePanel(),
    "ai-ask": () => {
      const ai = aiPanelStore.getState();
      ai.setMode("ask");
      ai.setPanelOpen(true);
    },
    "ai-fix": () => {
      const ai = aiPanelStore.getState();
      ai.setMode("fix");
      ai.openWithDraft("fix", FIX_DRAFT, null);
    },
    "ai-plan": () => {
      const ai = aiPanelStore.getState();
      ai.setMode("plan");
      ai.openWithDraft("plan", PLAN_DRAFT, ai.pinnedSelection);
    },
    "ai-quick-command": openQuickCommand,
    "deploy-panel": openDeployPanel,
    settings: () => setDialog("settings"),
  };

  const shortcuts: Partial<Record<ShortcutId, () => void>> = {
    "command-palette": () => setPaletteOpen(true),
    "quick-command": openQuickCommand,
    "new-tab": () => void openLocal(),
    "close-tab": closeActiveTab,
    "next-tab": () => stepTab(1),
    "prev-tab": () => stepTab(-1),
    "split-vertical": () => tabStore.getState().splitFocusedPane("vertical"),
    "split-horizontal": () => tabStore.getState().splitFocusedPane("horizontal"),
    "new-host": () => openDialog("host-editor"),
    snippets: () => setDialog("snippets"),
    settings: () => setDialog("settings"),
    "toggle-sidebar": () => shellStore.getState().toggleSidebar(),
    "toggle-theme": () => shellStore.getState().toggleTheme(),
    reconnect: reconnectActive,
  };
  const shortcutsRef = useRef(shortcuts);
  // While the palette or the quick command is open, no key acts on the page.
  shortcutsRef.current = paletteOpen || quickCommandOpen ? {} : shortcuts;

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const handlers = shortcutsRef.current;
      const shortcut = findShortcut(event, isTextField(event.target), (id) => handlers[id] !== undefined);
      if (shortcut === undefined) return;
      event.preventDefault();
      handlers[shortcut.id]?.();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  return (
    <main className="app-shell">
      <a className="skip-link" href="#main-workspace">
        Skip to workspace
      </a>
      <UpdateBanner />
      <TopBar onOpenSettings={() => setDialog("settings")} onOpenPalette={() => setPaletteOpen(true)} />
      <div className="workspace">
        {!sidebarCollapsed && (
          <Sidebar buildVersion={buildVersion} onOpenDialog={openDialog}>
            <HostList onConnect={(host) => void connectHost(host)} onEdit={editHost} onLinkProject={linkProject} />
          </Sidebar>
        )}
        <WorkspaceSplit>
          <section className="main-pane" id="main-workspace" key="terminal-area">
            <TabBar onSelect={selectTab} onClose={closeFromTabBar} onReconnect={reconnectTab} onNewLocal={() => void openLocal()} />
            <TerminalStage
              connectError={connectError}
              onAddHost={() => openDialog("host-editor")}
              onOpenLocal={() => void openLocal()}
              onManageGroups={() => setDialog("groups")}
              onDisconnect={disconnectActive}
              onConnect={connectActiveHost}
              onConnectHost={connectIntoPane}
              onQuickCommand={openQuickCommand}
            />
            <StatusBar bridgeStatus={bridgeStatus} />
          </section>
        </WorkspaceSplit>
      </div>
      <SettingsDialog open={dialog === "settings"} onOpenChange={(open) => setDialog(open ? "settings" : null)} />
      <HostEditor open={dialog === "host-editor"} onOpenChange={(open) => setDialog(open ? "host-editor" : null)} host={editedHost} />
      <GroupsManager open={dialog === "groups"} onOpenChange={(open) => setDialog(open ? "groups" : null)} />
      <KeysSheet open={dialog === "keys"} onClose={() => setDialog(null)} />
      <SnippetsDialog
        open={dialog === "snippets"}
        onOpenChange={(open) => setDialog(open ? "snippets" : null)}
        onRun={(snippet) => {
          setDialog(null);
          setPendingSnippet(snippet);
        }}
      />
      <SnippetRunDialog
        snippet={pendingSnippet}
        target={runTarget}
        onCancel={() => setPendingSnippet(null)}
        onRun={(text) => void runSnippet(text)}
      />
      <PasswordPrompt />
      <ConnectProgressDialog />
      <HostKeyPrompt />
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
      <CommandPalette
        open={paletteOpen}
        onOpenChange={setPaletteOpen}
        onAction={(id) => paletteActions[id]()}
        onHost={(host) => {
          shellStore.getState().setActiveHost(host.id);
          void connectHost(host);
        }}
        onSnippet={setPendingSnippet}
      />
      <QuickCommandDialog
        open={quickCommandOpen}
        onClose={() => setQuickCommandOpen(false)}
        targetLabel={runTarget.ok ? runTarget.label : null}
      />
      <DeployWizard
        open={linkHostId !== null}
        onOpenChange={(open) => {
          if (!open) setLinkHostId(null);
        }}
        profile={null}
        presetHostId={linkHostId}
        onSaved={() => {
          setLinkHostId(null);
          noticeStore.getState().push({ title: "Deploy profile saved", tone: "success" });
        }}
      />
      <WelcomeDialog onAddHost={() => openDialog("host-editor")} />
      <ToastStack />
    </main>
  );
}

