// The application shell: the page's root view. It draws the frame, applies the theme, owns the
// keyboard shortcuts and the start-up work, and carries out the frame's actions.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { buildInfo, healthCheck, isDesktopShell } from "../bridge";
import { type ConfirmRequest, ConfirmDialog } from "../components/confirm_dialog";
import { ToastStack } from "../components/toast_stack";
import { SettingsDialog } from "../settings/settings_dialog";
import type { Host } from "../stores/host_store";
import { noticeStore } from "../stores/notice_store";
import { messageOf, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import type { TabRecord } from "../tabs/tab_model";
import { hasLivePane, isTerminalTab } from "../tabs/tab_model";
import { type ShortcutId, findShortcut, isTextField } from "./shortcuts";
import { type SidebarDialog, Sidebar } from "./sidebar";
import { StatusBar } from "./status_bar";
import { TabBar } from "./tab_bar";
import { TerminalStage } from "./terminal_stage";
import { LIGHT_SCHEME_QUERY, applyTheme, followsSystem, resolveTheme, systemPrefersLight } from "./theme";
import { TopBar } from "./top_bar";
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
  const [connectError, setConnectError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);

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
      setConnectError("Local terminals require the desktop bridge.");
      return;
    }
    try {
      await tabStore.getState().openLocalTab(settingsStore.getState().settings.localShell);
      setConnectError(null);
    } catch (error) {
      setConnectError(messageOf(error) ?? String(error));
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
    const local = tab.kind === "local" ? " and kill the local shell" : "";
    setConfirm({
      title: `Close ${tab.title}?`,
      description: `This tab has an active session. Closing will terminate the connection${local}.`,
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
    const sessionId = tabStore.getState().activeSessionId;
    if (sessionId === null) return;
    const act = async () => {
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
    void tabStore.getState().reconnectNow(sessionId);
  };

  // Connecting a host comes with the connect flow; until then a host button highlights the host.
  const connectHost = (host: Host) => shellStore.getState().setActiveHost(host.id);

  const shortcuts: Partial<Record<ShortcutId, () => void>> = {
    "new-tab": () => void openLocal(),
    "close-tab": () => {
      const { activeTabId, closeTab } = tabStore.getState();
      if (activeTabId !== null) closeTab(activeTabId);
    },
    "next-tab": () => stepTab(1),
    "prev-tab": () => stepTab(-1),
    "split-vertical": () => tabStore.getState().splitFocusedPane("vertical"),
    "split-horizontal": () => tabStore.getState().splitFocusedPane("horizontal"),
    settings: () => setDialog("settings"),
    "toggle-sidebar": () => shellStore.getState().toggleSidebar(),
    "toggle-theme": () => shellStore.getState().toggleTheme(),
    reconnect: reconnectActive,
  };
  const shortcutsRef = useRef(shortcuts);
  shortcutsRef.current = shortcuts;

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
      <TopBar onOpenSettings={() => setDialog("settings")} />
      <div className="workspace">
        {!sidebarCollapsed && <Sidebar buildVersion={buildVersion} onOpenDialog={setDialog} />}
        <WorkspaceSplit>
          <section className="main-pane" id="main-workspace" key="terminal-area">
            <TabBar onSelect={selectTab} onClose={closeFromTabBar} onNewLocal={() => void openLocal()} />
            <TerminalStage
              connectError={connectError}
              onAddHost={() => setDialog("host-editor")}
              onOpenLocal={() => void openLocal()}
              onManageGroups={() => setDialog("groups")}
              onDisconnect={disconnectActive}
              onConnectHost={connectHost}
            />
            <StatusBar bridgeStatus={bridgeStatus} />
          </section>
        </WorkspaceSplit>
      </div>
      <SettingsDialog open={dialog === "settings"} onOpenChange={(open) => setDialog(open ? "settings" : null)} />
      <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />
      <ToastStack />
    </main>
  );
}
