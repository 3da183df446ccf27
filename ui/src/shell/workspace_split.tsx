// The split of the terminal area and the AI panel, with the divider that resizes the panel.
import { type PointerEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { AiPanel } from "../ai/ai_panel";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { shellStore } from "../stores/shell_store";
import { clampAiPanelWidth } from "./ai_panel_width";

const RESIZING_CLASS = "is-resizing-ai-panel";

export function WorkspaceSplit({ children }: { children: ReactNode }) {
  const open = useStore(aiPanelStore, (state) => state.panelOpen);
  const storedWidth = useStore(shellStore, (state) => state.aiPanelWidth);
  const containerRef = useRef<HTMLDivElement>(null);
  const [containerWidth, setContainerWidth] = useState(0);
  const dragging = useRef(false);

  const measure = useCallback(() => containerRef.current?.getBoundingClientRect().width ?? 0, []);

  useEffect(() => {
    const container = containerRef.current;
    if (container === null) return;
    setContainerWidth(measure());
    const observer = new ResizeObserver(() => setContainerWidth(measure()));
    observer.observe(container);
    return () => observer.disconnect();
  }, [measure]);

  // Opening the panel, and every window resize while it is open, store the width that fits.
  useEffect(() => {
    if (!open) return;
    const store = () => {
      const shell = shellStore.getState();
      shell.setAiPanelWidth(clampAiPanelWidth(shell.aiPanelWidth, measure()));
    };
    store();
    window.addEventListener("resize", store);
    return () => window.removeEventListener("resize", store);
  }, [open, measure]);

  useEffect(() => () => document.body.classList.remove(RESIZING_CLASS), []);

  const width = clampAiPanelWidth(storedWidth, containerWidth);

  const follow = (event: PointerEvent) => {
    const container = containerRef.current;
    if (!dragging.current || container === null) return;
    const box = container.getBoundingClientRect();
    shellStore.getState().setAiPanelWidth(clampAiPanelWidth(box.right - event.clientX, box.width));
  };
  const start = (event: PointerEvent<HTMLDivElement>) => {
    dragging.current = true;
    event.preventDefault();
    document.body.classList.add(RESIZING_CLASS);
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the platform does not track cannot be captured; moves still arrive here.
    }
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    document.body.classList.remove(RESIZING_CLASS);
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
  };

  return (
    <div ref={containerRef} className={cn("workspace-split", !open && "workspace-split-terminal-only")}>
      {children}
      {open && (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-valuenow={width}
          tabIndex={0}
          title="Drag to resize AI panel"
          className="workspace-split-divider"
          onPointerDown={start}
          onPointerMove={follow}
          onPointerUp={end}
          onPointerCancel={end}
        />
      )}
      {open && <AiPanel width={width} />}
    </div>
  );
}
