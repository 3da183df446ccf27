// The AI panel's store: whether the panel is shown, its mode, the draft of the next question and
// the terminal selection pinned as its context. The terminal's context menu fills the last three.
import { createStore } from "zustand/vanilla";

export type AiMode = "ask" | "fix" | "plan";

export interface AiPanelState {
  panelOpen: boolean;
  mode: AiMode;
  draft: string;
  pinnedSelection: string | null;
  setPanelOpen(open: boolean): void;
  togglePanel(): void;
  // Sets the mode, the draft and the pinned selection, and opens the panel.
  openWithDraft(mode: AiMode, draft: string, pinnedSelection: string | null): void;
}

export const aiPanelStore = createStore<AiPanelState>()((set, get) => ({
  panelOpen: false,
  mode: "ask",
  draft: "",
  pinnedSelection: null,
  setPanelOpen: (open) => set({ panelOpen: open }),
  togglePanel: () => set({ panelOpen: !get().panelOpen }),
  openWithDraft: (mode, draft, pinnedSelection) => set({ mode, draft, pinnedSelection, panelOpen: true }),
}));
