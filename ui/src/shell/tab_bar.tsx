// The tab bar: one tab per open session or tool, each with its status, reconnect and close controls.
import { LoaderCircle, Plus, RotateCw, X } from "lucide-react";
import type { KeyboardEvent, MouseEvent } from "react";
import { useStore } from "zustand";
import { cn } from "../lib/class_names";
import { hostStore } from "../stores/host_store";
import { tabStore } from "../stores/tab_store";
import type { SessionStatus, TabRecord } from "../tabs/tab_model";
import { isTerminalTab, offersReconnect } from "../tabs/tab_model";

const BUSY: ReadonlySet<SessionStatus> = new Set(["connecting", "authenticating", "opening_pty", "reconnecting"]);
const LOCAL_DOT = "#ca8a04";
const NO_COLOR_DOT = "#475569";

function statusClass(status: SessionStatus): string {
  if (BUSY.has(status)) return "is-busy";
  if (status === "connected") return "is-connected";
  if (status === "disconnected" || status === "failed") return "is-error";
  return "is-idle";
}

function statusLabel(status: SessionStatus): string {
  return status === "opening_pty" ? "opening pty" : status;
}

// Enter or Space on a control drawn as a button.
function onActivateKey(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    action();
  };
}

interface TabBarProps {
  onSelect(tab: TabRecord): void;
  onClose(tab: TabRecord): void;
  onReconnect(tab: TabRecord): void;
  onNewLocal(): void;
}

export function TabBar({ onSelect, onClose, onReconnect, onNewLocal }: TabBarProps) {
  const tabs = useStore(tabStore, (state) => state.tabs);
  const activeTabId = useStore(tabStore, (state) => state.activeTabId);
  const hosts = useStore(hostStore, (state) => state.hosts);

  const dotColor = (tab: TabRecord) => {
    if (tab.kind === "local") return LOCAL_DOT;
    return hosts.find((host) => host.id === tab.hostId)?.color ?? NO_COLOR_DOT;
  };

  return (
    <div className="tabbar" role="tablist" aria-label="Open sessions">
      {tabs.length === 0 && <span className="tabbar-empty">No active session</span>}
      {tabs.map((tab) => {
        const active = tab.id === activeTabId;
        const terminal = isTerminalTab(tab);
        const reconnectable = offersReconnect(tab, hosts.some((host) => host.id === tab.hostId));
        const close = (event: MouseEvent) => {
          event.stopPropagation();
          onClose(tab);
        };
        const reconnect = () => onReconnect(tab);
        return (
          <div
            key={tab.id}
            role="tab"
            tabIndex={0}
            aria-selected={active}
            className={cn(
              "session-tab",
              terminal ? statusClass(tab.status) : "is-idle",
              active && "is-active",
              tab.kind !== "ssh" && `is-${tab.kind}`,
            )}
            onClick={() => onSelect(tab)}
            onKeyDown={onActivateKey(() => onSelect(tab))}
          >
            <span className="tab-dot" style={{ backgroundColor: dotColor(tab) }} aria-hidden="true" />
            <span className="tab-label">{tab.kind === "local" ? "Local" : tab.title}</span>
            <span className="tab-status">
              {terminal && BUSY.has(tab.status) && <LoaderCircle className="tab-spinner" size={11} aria-hidden="true" />}
              {terminal ? statusLabel(tab.status) : tab.kind}
            </span>
            {reconnectable && (
              <span
                role="button"
                tabIndex={0}
                className="tab-reconnect"
                onClick={(event) => {
                  event.stopPropagation();
                  reconnect();
                }}
                onKeyDown={onActivateKey(reconnect)}
              >
                <RotateCw size={11} aria-hidden="true" />
                Reconnect
              </span>
            )}
            <span
              role="button"
              tabIndex={0}
              aria-label="Close tab"
              title="Close tab"
              className="tab-close"
              onClick={close}
              onKeyDown={onActivateKey(() => onClose(tab))}
            >
              <X size={12} aria-hidden="true" />
            </span>
          </div>
        );
      })}
      <button type="button" className="new-tab-button" aria-label="New local terminal" title="New local terminal" onClick={onNewLocal}>
        <Plus size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
