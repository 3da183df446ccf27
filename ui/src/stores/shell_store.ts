// Shell state: the applied theme, the sidebar, the highlighted host and the AI panel's width.
import { createStore } from "zustand/vanilla";
import { readStorage, writeStorage } from "../lib/storage";
import { AI_PANEL_WIDTH_KEY, parseAiPanelWidth } from "../shell/ai_panel_width";
import type { AppliedTheme } from "../shell/theme";

export interface ShellState {
  theme: AppliedTheme;
  sidebarCollapsed: boolean;
  activeHostId: string | null;
  aiPanelWidth: number;
  setTheme(theme: AppliedTheme): void;
  // Dark and light alternate; any other theme becomes dark.
  toggleTheme(): void;
  toggleSidebar(): void;
  setActiveHost(hostId: string | null): void;
  setAiPanelWidth(width: number): void;
}

export const shellStore = createStore<ShellState>()((set, get) => ({
  theme: "dark",
  sidebarCollapsed: false,
  activeHostId: null,
  aiPanelWidth: parseAiPanelWidth(readStorage(AI_PANEL_WIDTH_KEY)),
  setTheme: (theme) => set({ theme }),
  toggleTheme: () => set({ theme: get().theme === "dark" ? "light" : "dark" }),
  toggleSidebar: () => set({ sidebarCollapsed: !get().sidebarCollapsed }),
  setActiveHost: (activeHostId) => set({ activeHostId }),
  setAiPanelWidth(width) {
    set({ aiPanelWidth: width });
    writeStorage(AI_PANEL_WIDTH_KEY, String(width));
  },
}));
