// The hosts sidebar's list: search, group and tag filters, the sort button, the sections of hosts
// with their rows, drag reordering in manual order, and each host's context menu.
import { ArrowDownUp, MoreHorizontal, X } from "lucide-react";
import { type DragEvent, type ReactNode, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { FormError } from "../components/form_error";
import { copyText } from "../lib/clipboard";
import { cn } from "../lib/class_names";
import { hostOrgStore } from "../stores/host_org_store";
import { type Host, hostStore } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { createClickGate } from "./click_gate";
import { hasFilter, matchLine, moveOrder, organizeHosts, sortModeName, tagList } from "./host_org";
import { drawBand, RowHeights, rowOffsets, windowRows } from "./host_window";

export const NO_COLOR_DOT = "#475569";

interface HostListProps {
  onConnect(host: Host): void;
  onEdit(host: Host): void;
  onLinkProject?(host: Host): void;
}

interface MenuState {
  host: Host;
  x: number;
  y: number;
}

const ALL = "all";
const UNGROUPED = "ungrouped";

// Up to this many shown hosts every row is drawn; above it only the rows near the visible part of
// the sidebar are, with spacers keeping the list's height and every row's place. Mounting a row
// costs about a millisecond in the window, so more than about fifty at once is a visible pause.
const WINDOW_FROM = 50;
const OVERSCAN_PX = 300;
const BAND_STEP_PX = 150;
// A row's height before any row was measured.
const ROW_ESTIMATE_PX = 44;

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

export function HostList({ onConnect, onEdit, onLinkProject }: HostListProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const groups = useStore(hostStore, (state) => state.groups);
  const status = useStore(hostStore, (state) => state.status);
  const error = useStore(hostStore, (state) => state.error);
  const org = useStore(hostOrgStore);
  const activeHostId = useStore(shellStore, (state) => state.activeHostId);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const [heights] = useState(() => new RowHeights(ROW_ESTIMATE_PX));
  const [heightsVersion, setHeightsVersion] = useState(0);
  // Told when the sidebar scrolls or changes size, so that long sections draw their new band.
  const viewport = useRef<Set<() => void>>(new Set());

  useEffect(() => hostOrgStore.getState().hydrate(), []);

  const tags = useMemo(() => tagList(hosts), [hosts]);
  // The controls follow each keystroke at once; the list follows in a render React may spread over
  // several frames, so that a long catalogue never holds a frame back.
  const shown = useDeferredValue(
    useMemo(
      () => ({ query: org.query, groupId: org.groupId, tag: org.tag, sortMode: org.sortMode }),
      [org.query, org.groupId, org.tag, org.sortMode],
    ),
  );
  const { sections, matchCount } = useMemo(() => organizeHosts(hosts, groups, shown), [hosts, groups, shown]);
  const manual = shown.sortMode === "manual";
  const windowed = matchCount > WINDOW_FROM;

  useEffect(() => {
    const view = viewRef.current;
    const scroller = view === null ? null : scrollParent(view);
    if (!windowed || view === null || scroller === null) return;
    let frame = 0;
    const changed = () => {
      if (frame === 0) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          for (const listener of viewport.current) listener();
        });
      }
    };
    scroller.addEventListener("scroll", changed, { passive: true });
    // The list's own size changes too when its rows change height (web fonts arriving).
    const resize = new ResizeObserver(changed);
    resize.observe(scroller);
    resize.observe(view);
    return () => {
      scroller.removeEventListener("scroll", changed);
      resize.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [windowed]);

  const connect = (host: Host) => {
    shellStore.getState().setActiveHost(host.id);
    onConnect(host);
  };

  const drop = (target: Host) => {
    const dragged = dragging;
    setDragging(null);
    if (dragged === null) return;
    const order = moveOrder(hostStore.getState().hosts, dragged, target.id);
    // Reordering from the sidebar reports no failure; the list stays as it was.
    if (order !== null) hostStore.getState().reorderHosts(order).catch(() => {});
  };

  const groupValue = org.groupId === null ? ALL : org.groupId === "" ? UNGROUPED : org.groupId;

  return (
    <div className="host-list-view" ref={viewRef}>
      <div className="search-field" role="search">
        <span className="search-symbol" aria-hidden="true">
          /
        </span>
        <input
          className="search-input"
          aria-label="Search hosts"
          placeholder="Search hosts"
          value={org.query}
          onChange={(event) => hostOrgStore.getState().setQuery(event.target.value)}
        />
        {org.query !== "" ? (
          <button type="button" className="search-clear" aria-label="Clear search" onClick={() => hostOrgStore.getState().setQuery("")}>
            <X size={12} aria-hidden="true" />
          </button>
        ) : (
          <span className="kbd" aria-hidden="true">
            /
          </span>
        )}
      </div>
      <div className="sidebar-filters">
        <select
          className="filter-select"
          aria-label="Filter by group"
          value={groupValue}
          onChange={(event) => {
            const value = event.target.value;
            hostOrgStore.getState().setGroupId(value === ALL ? null : value === UNGROUPED ? "" : value);
          }}
        >
          <option value={ALL}>All groups</option>
          <option value={UNGROUPED}>Ungrouped</option>
          {groups.map((group) => (
            <option key={group.id} value={group.id}>
              {group.name}
            </option>
          ))}
          {org.groupId !== null && org.groupId !== "" && !groups.some((group) => group.id === org.groupId) && (
            <option value={org.groupId} hidden>
              {org.groupId}
            </option>
          )}
        </select>
        <select
          className="filter-select"
          aria-label="Filter by tag"
          value={org.tag ?? ""}
          onChange={(event) => hostOrgStore.getState().setTag(event.target.value === "" ? null : event.target.value)}
        >
          <option value="">All tags</option>
          {tags.map((tag) => (
            <option key={tag} value={tag}>
              {tag}
            </option>
          ))}
          {org.tag !== null && !tags.includes(org.tag) && (
            <option value={org.tag} hidden>
              {org.tag}
            </option>
          )}
        </select>
        <button
          type="button"
          className="small-icon-button"
          aria-label={`Sort: ${sortModeName(org.sortMode)}`}
          title={`Sort: ${sortModeName(org.sortMode)}`}
          onClick={() => hostOrgStore.getState().cycleSortMode()}
        >
          <ArrowDownUp size={14} aria-hidden="true" />
        </button>
      </div>
      {hasFilter(shown) && (
        <div className="filter-chips">
          <span className="filter-count">{matchLine(matchCount, shown.sortMode)}</span>
          <button type="button" className="text-button" onClick={() => hostOrgStore.getState().clear()}>
            Clear
          </button>
        </div>
      )}
      <FormError message={status === "error" ? error : null} />
      {status === "loading" && hosts.length === 0 && <p className="empty-state">Loading your saved hosts…</p>}
      {status !== "loading" && hosts.length === 0 && (
        <div className="empty-state">
          <strong>No hosts yet.</strong>
          <p>Use the plus button to add your first connection.</p>
        </div>
      )}
      {hosts.length > 0 && matchCount === 0 && <p className="empty-state">No hosts match these filters.</p>}
      {sections.map((section) => (
        <section key={section.group?.id ?? "ungrouped"} className="host-group">
          <h3 className="group-heading">
            <span>{section.group?.name ?? "Ungrouped"}</span>
            <span className="count-badge">{section.hosts.length}</span>
          </h3>
          {section.hosts.length === 0 ? (
            <p className="empty-state">No hosts in this group.</p>
          ) : (
            <SectionRows
              hosts={section.hosts}
              windowed={windowed}
              viewport={viewport.current}
              heights={heights}
              heightsVersion={heightsVersion}
              onMeasured={() => setHeightsVersion((version) => version + 1)}
              focusedId={focused}
              draggingId={dragging}
              row={(host) => (
                <HostRow
                  key={host.id}
                  host={host}
                  active={host.id === activeHostId}
                  draggable={manual}
                  dragging={dragging === host.id}
                  onConnect={() => connect(host)}
                  onEdit={() => onEdit(host)}
                  onMenu={(x, y) => setMenu({ host, x, y })}
                  onDragStart={() => setDragging(host.id)}
                  onDragEnd={() => setDragging(null)}
                  onDrop={() => drop(host)}
                  onFocusChange={(inside) => setFocused((current) => (inside ? host.id : current === host.id ? null : current))}
                />
              )}
            />
          )}
        </section>
      ))}
      {menu !== null && (
        <HostMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onConnect={() => connect(menu.host)}
          onEdit={() => onEdit(menu.host)}
          onLinkProject={onLinkProject === undefined ? undefined : () => onLinkProject(menu.host)}
        />
      )}
    </div>
  );
}

interface SectionRowsProps {
  hosts: Host[];
  windowed: boolean;
  // Listeners called after the sidebar scrolled or changed size.
  viewport: Set<() => void>;
  heights: RowHeights;
  // Changes whenever `heights` changed, in any section: a new estimate moves every section's rows.
  heightsVersion: number;
  onMeasured(): void;
  // Drawn wherever they are, so that they keep the focus and the drag.
  focusedId: string | null;
  draggingId: string | null;
  row(host: Host): ReactNode;
}

// One section's rows: all of them, or for a long list those near the visible part of the sidebar.
function SectionRows({ hosts, windowed, viewport, heights, heightsVersion, onMeasured, focusedId, draggingId, row }: SectionRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // Nothing drawn until the list was placed, which happens before the first paint.
  const [band, setBand] = useState<[number, number]>([0, 0]);
  // The list's gap between rows, read once.
  const [gap, setGap] = useState<number | null>(null);

  // Where the list sits in the sidebar's viewport, after every render and every scroll; a state
  // change only when the rounded band moves.
  const placeRef = useRef(() => {});
  const scrollerRef = useRef<HTMLElement | null>(null);
  placeRef.current = () => {
    const list = listRef.current;
    if (!windowed || list === null) return;
    if (scrollerRef.current === null || !scrollerRef.current.contains(list)) scrollerRef.current = scrollParent(list);
    const scroller = scrollerRef.current;
    if (scroller === null) return;
    const view = scroller.getBoundingClientRect();
    const next = drawBand(list.getBoundingClientRect().top, view.top, view.bottom, OVERSCAN_PX, BAND_STEP_PX);
    setBand((current) => (current[0] === next[0] && current[1] === next[1] ? current : next));
    if (gap === null) {
      const rowGap = Number.parseFloat(getComputedStyle(list).rowGap);
      setGap(Number.isFinite(rowGap) ? rowGap : 0);
    }
  };
  useLayoutEffect(() => placeRef.current());
  useEffect(() => {
    const listener = () => {
      placeRef.current();
      measureRef.current();
    };
    viewport.add(listener);
    return () => {
      viewport.delete(listener);
    };
  }, [viewport]);

  // Drawn rows' heights replace the estimates, after every render and whenever the list changed
  // size. Rows of a hidden sidebar measure 0 and are skipped.
  const measureRef = useRef(() => {});
  measureRef.current = () => {
    const list = listRef.current;
    if (!windowed || list === null) return;
    const measured: [string, number][] = [];
    for (const element of list.querySelectorAll<HTMLElement>(":scope > .host-item-row")) {
      const id = element.dataset.hostId;
      const height = element.getBoundingClientRect().height;
      if (id !== undefined && height > 0) measured.push([id, height]);
    }
    const changed = heights.record(measured);
    if (changed) onMeasured();
  };
  useLayoutEffect(() => measureRef.current());

  // Recomputed when the section's hosts or the measured heights change, not on every scroll step.
  const offsets = useMemo(() => {
    if (!windowed) return null;
    return rowOffsets(
      hosts.map((host) => heights.height(host.id)),
      gap ?? 0,
    );
    // `heightsVersion` stands for changes inside `heights`.
  }, [windowed, hosts, heights, gap, heightsVersion]);

  const pieces = useMemo(() => {
    if (offsets === null) return null;
    // Tab and Shift+Tab reach the rows beside the focused one, and the first and last rows of every
    // section, from anywhere in the list: while a row has the focus, those stay drawn as well.
    const focusedAt = focusedId === null ? -1 : hosts.findIndex((host) => host.id === focusedId);
    const pinned = focusedId === null ? [] : [0, hosts.length - 1, focusedAt - 1, focusedAt, focusedAt + 1];
    if (draggingId !== null) pinned.push(hosts.findIndex((host) => host.id === draggingId));
    return windowRows(offsets, gap ?? 0, band[0], band[1], pinned);
  }, [offsets, hosts, gap, band, focusedId, draggingId]);

  return (
    <div className="host-list" ref={listRef}>
      {pieces === null
        ? hosts.map(row)
        : pieces.map((piece) =>
            piece.kind === "row" ? (
              row(hosts[piece.index])
            ) : (
              <div key={`spacer-${piece.first}`} className="host-list-spacer" aria-hidden="true" style={{ height: piece.height }} />
            ),
          )}
    </div>
  );
}

interface HostRowProps {
  host: Host;
  active: boolean;
  draggable: boolean;
  dragging: boolean;
  onConnect(): void;
  onEdit(): void;
  onMenu(x: number, y: number): void;
  onDragStart(): void;
  onDragEnd(): void;
  onDrop(): void;
  onFocusChange(inside: boolean): void;
}

function HostRow({ host, active, draggable, dragging, onConnect, onEdit, onMenu, onDragStart, onDragEnd, onDrop, onFocusChange }: HostRowProps) {
  // A click connects once it is not the first half of a double-click, which edits instead.
  const gate = useMemo(() => createClickGate(), []);
  useEffect(() => gate.cancel, [gate]);
  const dragProps = draggable
    ? {
        draggable: true,
        onDragStart: (event: DragEvent) => {
          event.dataTransfer.effectAllowed = "move";
          event.dataTransfer.setData("text/plain", host.id);
          onDragStart();
        },
        onDragEnd,
        onDragOver: (event: DragEvent) => event.preventDefault(),
        onDrop: (event: DragEvent) => {
          event.preventDefault();
          onDrop();
        },
      }
    : { draggable: false };
  return (
    <div
      className={cn("host-item-row", active && "is-active", dragging && "is-dragging")}
      data-host-id={host.id}
      onFocus={() => onFocusChange(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) onFocusChange(false);
      }}
    >
      <button
        type="button"
        className={cn("host-item", active && "is-active", dragging && "is-dragging")}
        title="Click to connect. Double-click to edit. Right-click for more."
        onClick={(event) => gate.click(event.detail, onConnect)}
        onDoubleClick={() => {
          gate.cancel();
          onEdit();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          onMenu(event.clientX, event.clientY);
        }}
        {...dragProps}
      >
        <span className="host-dot" style={{ backgroundColor: host.color ?? NO_COLOR_DOT }} aria-hidden="true" />
        <span className="host-copy">
          <strong>{host.label}</strong>
          <span className="host-address">{`${host.username}@${host.address}:${host.port}`}</span>
          {host.tags.length > 0 && (
            <span className="host-tags">
              {host.tags.slice(0, 3).map((tag) => (
                <span key={tag} className="tag-chip is-compact">
                  {tag}
                </span>
              ))}
            </span>
          )}
        </span>
        {active && <span className="online-dot" role="img" aria-label="Selected" />}
      </button>
      <button
        type="button"
        className={cn("host-more", active && "is-active")}
        aria-label={`More actions for ${host.label}`}
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          onMenu(box.right, box.bottom);
        }}
      >
        <MoreHorizontal size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

interface HostMenuProps {
  menu: MenuState;
  onClose(): void;
  onConnect(): void;
  onEdit(): void;
  onLinkProject?(): void;
}

function HostMenu({ menu, onClose, onConnect, onEdit, onLinkProject }: HostMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    window.addEventListener("mousedown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  const { host } = menu;
  const then = (action: () => void) => () => {
    onClose();
    action();
  };
  // Duplicate and delete close the menu when their command ends; failures are not shown.
  const afterCommand = (command: () => Promise<unknown>) => () => {
    command()
      .catch(() => {})
      .finally(onClose);
  };
  return (
    <div ref={menuRef} className="context-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
      <button type="button" role="menuitem" onClick={then(onConnect)}>
        Connect
      </button>
      <button type="button" role="menuitem" onClick={then(onEdit)}>
        Edit
      </button>
      <button type="button" role="menuitem" onClick={afterCommand(() => hostStore.getState().duplicateHost(host.id))}>
        Duplicate
      </button>
      <button type="button" role="menuitem" onClick={then(() => copyText(`${host.username}@${host.address}:${host.port}`))}>
        Copy address
      </button>
      {onLinkProject !== undefined && (
        <button type="button" role="menuitem" onClick={then(onLinkProject)}>
          Link project…
        </button>
      )}
      <button
        type="button"
        role="menuitem"
        className="is-danger"
        onClick={afterCommand(() => hostStore.getState().deleteHost(host.id))}
      >
        Delete
      </button>
    </div>
  );
}
