// A terminal tab's panes: the pane toolbar, the split layout with its dividers, and each pane's frame.
// Each terminal lives in a node of its own that the pane's frame adopts, so splitting or closing a
// neighbour, which rebuilds the frames, never recreates a terminal and its content.
import { Columns2, Rows2, X } from "lucide-react";
import { type PointerEvent, useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";
import { cn } from "../lib/class_names";
import { type Host, hostStore } from "../stores/host_store";
import { settingsStore } from "../stores/settings_store";
import { tabStore } from "../stores/tab_store";
import { TerminalView } from "../terminal/terminal_view";
import type { LayoutNode, SplitNode } from "../tabs/layout_tree";
import type { PaneRecord, TabRecord } from "../tabs/tab_model";

// Hosts offered as buttons in an empty pane.
const EMPTY_PANE_HOSTS = 4;

interface SplitWorkspaceProps {
  tab: TabRecord;
  visible: boolean;
  onConnectHost(host: Host, tabId: string, paneId: string): void;
}

type TerminalSlot = (paneId: string) => HTMLElement;

function showsTerminal(pane: PaneRecord): pane is PaneRecord & { sessionId: string; kind: "ssh" | "local" } {
  return pane.sessionId !== null && (pane.kind === "local" || pane.kind === "ssh");
}

export function SplitWorkspace({ tab, visible, onConnectHost }: SplitWorkspaceProps) {
  const store = tabStore.getState();
  const slots = useRef(new Map<string, HTMLElement>());
  const slotFor: TerminalSlot = (paneId) => {
    let slot = slots.current.get(paneId);
    if (slot === undefined) {
      slot = document.createElement("div");
      slot.className = "pane-terminal-slot";
      slots.current.set(paneId, slot);
    }
    return slot;
  };
  useEffect(() => {
    for (const paneId of slots.current.keys()) if (tab.panes[paneId] === undefined) slots.current.delete(paneId);
  }, [tab.panes]);

  return (
    <div className="split-workspace">
      <div className="pane-toolbar">
        <button type="button" className="pane-tool" title="Split vertically" onClick={() => store.splitFocusedPane("vertical")}>
          <Rows2 size={13} aria-hidden="true" />
          Split
        </button>
        <button
          type="button"
          className="pane-tool"
          title="Split horizontally"
          onClick={() => store.splitFocusedPane("horizontal")}
        >
          <Columns2 size={13} aria-hidden="true" />
          Split
        </button>
        <button type="button" className="pane-tool" title="Close pane" onClick={() => store.closeFocusedPane()}>
          <X size={13} aria-hidden="true" />
          Close pane
        </button>
      </div>
      <div className="split-root">
        <LayoutView node={tab.layout} tab={tab} visible={visible} onConnectHost={onConnectHost} slotFor={slotFor} />
      </div>
      {Object.values(tab.panes)
        .filter(showsTerminal)
        .map((pane) =>
          createPortal(
            <TerminalView
              sessionId={pane.sessionId}
              kind={pane.kind}
              visible={visible}
              focused={tab.focusedPaneId === pane.paneId}
            />,
            slotFor(pane.paneId),
            pane.paneId,
          ),
        )}
    </div>
  );
}

interface LayoutViewProps extends SplitWorkspaceProps {
  node: LayoutNode;
  slotFor: TerminalSlot;
}

function LayoutView({ node, ...props }: LayoutViewProps) {
  if (node.type === "leaf") {
    const pane = props.tab.panes[node.id];
    if (pane === undefined) return null;
    return <PaneFrame {...props} pane={pane} />;
  }
  return <SplitView {...props} split={node} />;
}

function SplitView({ split, ...props }: Omit<LayoutViewProps, "node"> & { split: SplitNode }) {
  const { tab } = props;
  const containerRef = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const sideBySide = split.direction === "horizontal";

  const follow = (event: PointerEvent) => {
    const container = containerRef.current;
    if (!dragging.current || container === null) return;
    const box = container.getBoundingClientRect();
    const ratio = sideBySide ? (event.clientX - box.left) / box.width : (event.clientY - box.top) / box.height;
    if (Number.isFinite(ratio)) tabStore.getState().setPaneRatio(tab.id, split.id, ratio);
  };
  const start = (event: PointerEvent<HTMLDivElement>) => {
    dragging.current = true;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the platform does not track cannot be captured; moves still arrive here.
    }
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  return (
    <div ref={containerRef} className={cn("split-container", sideBySide ? "is-row" : "is-column")}>
      <div className="split-child" style={{ flexBasis: `${split.ratio * 100}%` }}>
        <LayoutView {...props} node={split.first} />
      </div>
      <div
        role="separator"
        aria-orientation={sideBySide ? "vertical" : "horizontal"}
        className={cn("split-divider", sideBySide ? "is-vertical" : "is-horizontal")}
        data-split-id={split.id}
        onPointerDown={start}
        onPointerMove={follow}
        onPointerUp={end}
        onPointerCancel={end}
      />
      <div className="split-child is-rest">
        <LayoutView {...props} node={split.second} />
      </div>
    </div>
  );
}

function PaneFrame({ tab, pane, onConnectHost, slotFor }: Omit<LayoutViewProps, "node"> & { pane: PaneRecord }) {
  const focused = tab.focusedPaneId === pane.paneId;
  const local = pane.kind === "local";
  const label = pane.hostLabel ?? (local ? "Local" : "Empty pane");
  return (
    <div
      className={cn("pane-frame", focused && "is-focused", local && "is-local")}
      data-pane-id={pane.paneId}
      onMouseDown={() => tabStore.getState().setFocusedPane(tab.id, pane.paneId)}
    >
      <div className="pane-chrome">
        <span className="pane-badge">{local ? "LOCAL" : "SSH"}</span>
        <span className="pane-label">{label}</span>
        <span className="pane-status">{pane.status}</span>
      </div>
      {showsTerminal(pane) ? (
        <div
          key="terminal"
          className="pane-body"
          ref={(body) => {
            const slot = slotFor(pane.paneId);
            if (body !== null && slot.parentElement !== body) body.appendChild(slot);
          }}
        />
      ) : (
        <div key="empty" className="pane-body">
          <EmptyPane tab={tab} pane={pane} onConnectHost={onConnectHost} />
        </div>
      )}
    </div>
  );
}

function EmptyPane({ tab, pane, onConnectHost }: { tab: TabRecord; pane: PaneRecord } & Pick<SplitWorkspaceProps, "onConnectHost">) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const openShell = () => {
    const shell = settingsStore.getState().settings.localShell;
    // A failure leaves the pane empty; nothing is shown.
    tabStore.getState().bindLocalShellToPane(tab.id, pane.paneId, shell).catch(() => {});
  };
  return (
    <div className="pane-empty">
      <p>Connect a host or open a local shell in this pane.</p>
      <div className="pane-empty-actions">
        <button type="button" className="primary-button" onClick={openShell}>
          Open local shell
        </button>
        {hosts.slice(0, EMPTY_PANE_HOSTS).map((host) => (
          <button
            key={host.id}
            type="button"
            className="secondary-button"
            onClick={() => onConnectHost(host, tab.id, pane.paneId)}
          >
            {host.label}
          </button>
        ))}
      </div>
    </div>
  );
}
