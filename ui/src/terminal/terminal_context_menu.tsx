// The context menu of a terminal selection: copy it, or hand it to the AI panel in one of three
// ways. A press outside the menu or Escape closes it.
import { Clipboard, MessageSquare, Play, Wrench } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { copyText } from "../lib/clipboard";
import { aiPanelStore } from "../stores/ai_panel_store";
import { type SelectionAction, selectionDraft } from "./selection_menu";

export interface MenuPlace {
  x: number;
  y: number;
  selection: string;
}

interface TerminalContextMenuProps {
  place: MenuPlace;
  onClose(): void;
}

export function TerminalContextMenu({ place, onClose }: TerminalContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("mousedown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);

  const copy = () => {
    copyText(place.selection);
    onClose();
  };
  const ask = (action: SelectionAction) => {
    const { mode, draft } = selectionDraft(action, place.selection);
    aiPanelStore.getState().openWithDraft(mode, draft, place.selection.trim());
    onClose();
  };

  const entries: [string, ReactNode, () => void][] = [
    ["Copy selection", <Clipboard size={13} aria-hidden="true" />, copy],
    ["Ask about selection", <MessageSquare size={13} aria-hidden="true" />, () => ask("ask")],
    ["Run command for selection", <Play size={13} aria-hidden="true" />, () => ask("run")],
    ["Fix with Harbrek AI", <Wrench size={13} aria-hidden="true" />, () => ask("fix")],
  ];
  return createPortal(
    <div ref={menuRef} className="terminal-context-menu" role="menu" style={{ left: place.x, top: place.y }}>
      {entries.map(([label, icon, act]) => (
        <button key={label} type="button" role="menuitem" className="terminal-context-item" onClick={act}>
          {icon}
          {label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
