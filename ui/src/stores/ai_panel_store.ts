// The AI panel's store; this frame uses only whether the panel is shown.
import { createStore } from "zustand/vanilla";

export interface AiPanelState {
  panelOpen: boolean;
  setPanelOpen(open: boolean): void;
  togglePanel(): void;
}

export const aiPanelStore = createStore<AiPanelState>()((set, get) => ({
  panelOpen: false,
  setPanelOpen: (open) => set({ panelOpen: open }),
  togglePanel: () => set({ panelOpen: !get().panelOpen }),
}));
