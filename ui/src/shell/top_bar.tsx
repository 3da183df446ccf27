// The top bar: sidebar toggle and product name on the left; theme, AI panel and settings on the right.
import { Command, Moon, PanelLeft, Settings, Sparkles, Sun } from "lucide-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { BrandMark } from "../components/product_images";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { noticeStore } from "../stores/notice_store";
import { messageOf, settingsStore } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { isApplePlatform, shortcutLabel } from "./shortcuts";

interface TopBarProps {
  onOpenSettings(): void;
  onOpenPalette(): void;
}

export function TopBar({ onOpenSettings, onOpenPalette }: TopBarProps) {
  const panelOpen = useStore(aiPanelStore, (state) => state.panelOpen);
  return (
    <header className="topbar">
      <div className="brand">
        <button
          type="button"
          className="icon-button"
          aria-label="Toggle sidebar"
          title="Toggle sidebar"
          onClick={() => shellStore.getState().toggleSidebar()}
        >
          <PanelLeft size={17} aria-hidden="true" />
        </button>
        <span className="brand-mark">
          <BrandMark />
        </span>
        <span className="brand-copy">
          <strong className="brand-name">Harbrek Terminal</strong>
          <span className="brand-tagline">Local-first SSH workspace</span>
        </span>
      </div>
      <div className="topbar-actions">
        <button type="button" className="palette-trigger" aria-label="Open command palette" onClick={onOpenPalette}>
          <Command size={13} aria-hidden="true" />
          <span>Command palette</span>
          <kbd className="kbd">{shortcutLabel("command-palette", isApplePlatform(navigator.platform))}</kbd>
        </button>
        <ThemeSwitch />
        <button
          type="button"
          className={cn("icon-button", panelOpen && "is-active")}
          aria-label="Toggle Harbrek AI"
          aria-pressed={panelOpen}
          title="Harbrek AI"
          onClick={() => aiPanelStore.getState().togglePanel()}
        >
          <Sparkles size={17} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" aria-label="Open settings" title="Settings" onClick={onOpenSettings}>
          <Settings size={17} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}

type SwitchTheme = "dark" | "light";

const SWITCH_THEMES = [
  { theme: "dark", label: "Dark", Icon: Moon },
  { theme: "light", label: "Light", Icon: Sun },
] as const satisfies readonly { theme: SwitchTheme; label: string; Icon: typeof Moon }[];

// Applies the chosen theme at once and saves it as the preference.
function ThemeSwitch() {
  const applied = useStore(shellStore, (state) => state.theme);
  const preference = useStore(settingsStore, (state) => state.settings.theme);
  const [clicked, setClicked] = useState<SwitchTheme | null>(null);

  // The last click shows until the stored preference changes.
  useEffect(() => setClicked(null), [preference]);

  const selected = clicked ?? applied;
  const choose = (theme: SwitchTheme) => {
    setClicked(theme);
    shellStore.getState().setTheme(theme);
    const { settings, update } = settingsStore.getState();
    const { id: _id, ...fields } = settings;
    update({ ...fields, theme }).catch((error: unknown) => {
      noticeStore.getState().push({ title: messageOf(error) ?? "Could not save theme preference", tone: "error" });
    });
  };

  return (
    <div className="theme-toggle" role="group" aria-label="Appearance">
      {SWITCH_THEMES.map(({ theme, label, Icon }) => (
        <button
          key={theme}
          type="button"
          className={cn("theme-toggle-button", selected === theme && "is-active")}
          aria-pressed={selected === theme}
          title={`${label} theme`}
          onClick={() => choose(theme)}
        >
          <Icon size={13} aria-hidden="true" />
          <span className="theme-toggle-label">{label}</span>
        </button>
      ))}
    </div>
  );
}
