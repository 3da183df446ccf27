// The "Settings" dialog: six sections editing a working copy of the settings record.
import { Download, KeyRound, Rocket, SlidersHorizontal, Sparkles, SquareTerminal } from "lucide-react";
import { type ReactNode, type Ref, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { isDesktopShell } from "../bridge";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { type CursorStyle, type Settings, messageOf, settingsStore } from "../stores/settings_store";
import { terminalFontStack } from "../terminal/terminal_font";
import {
  CUSTOM_FONT_ID,
  FONT_PRESETS,
  fontOptionFor,
  fontOptionLabel,
  numberOr,
  settingsToSave,
} from "./settings_form";
import { AISettingsSection, type AiSettingsHandle } from "./ai_settings_section";
import { LocalToolkitsSection } from "./local_toolkits_section";
import { MarketplaceSection } from "./marketplace_section";
import { PortForwardSection } from "./port_forward_section";
import { UpdatePanel } from "./update_panel";
import { WorkspacesSection } from "./workspaces_section";
import { Field, Toggle } from "./settings_controls";

type SectionId = "general" | "terminal" | "ssh" | "ai" | "deploy" | "updates";

const SECTIONS: readonly { id: SectionId; label: string; icon: ReactNode }[] = [
  { id: "general", label: "General", icon: <SlidersHorizontal size={14} aria-hidden="true" /> },
  { id: "terminal", label: "Terminal", icon: <SquareTerminal size={14} aria-hidden="true" /> },
  { id: "ssh", label: "SSH", icon: <KeyRound size={14} aria-hidden="true" /> },
  { id: "ai", label: "Harbrek AI", icon: <Sparkles size={14} aria-hidden="true" /> },
  { id: "deploy", label: "Deploy", icon: <Rocket size={14} aria-hidden="true" /> },
  { id: "updates", label: "Updates", icon: <Download size={14} aria-hidden="true" /> },
];

const PREVIEW_LINES = ["user@harbrek:~$ ls -la /var/log", "total 128", "drwxr-xr-x 12 root root 4096 Jul 23 14:02 ."];

interface SettingsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

export function SettingsDialog({ open, onOpenChange }: SettingsDialogProps) {
  const stored = useStore(settingsStore, (state) => state.settings);
  const [section, setSection] = useState<SectionId>("general");
  const [working, setWorking] = useState<Settings>(stored);
  const [fontOption, setFontOption] = useState(() => fontOptionFor(stored.fontFamily));
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // The "Harbrek AI" page while it is shown; its edits are saved after the settings record.
  const aiSettings = useRef<AiSettingsHandle>(null);
  // Set while "Save changes" runs: the record it stores is not a change to start over from, or the
  // shown page (and the Harbrek AI page's edits) would go before that page is saved.
  const ownSave = useRef(false);

  // Every opening, and every change of the stored record while open, starts from the stored values.
  useEffect(() => {
    if (!open || ownSave.current) return;
    setWorking(stored);
    setFontOption(fontOptionFor(stored.fontFamily));
    setMessage(null);
    setSection("general");
  }, [open, stored]);

  const edit = (change: Partial<Settings>) => setWorking((current) => ({ ...current, ...change }));

  const save = async () => {
    setSaving(true);
    setMessage(null);
    ownSave.current = true;
    const aiPage = section === "ai" ? aiSettings.current : null;
    try {
      await settingsStore.getState().update(settingsToSave(working));
      await aiPage?.save();
      onOpenChange(false);
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not save settings.");
    } finally {
      ownSave.current = false;
      setSaving(false);
    }
  };

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Settings"
      description="Local preferences for appearance, terminal, SSH, Harbrek AI, and Deploy."
      className="settings-dialog"
      headerClassName="settings-dialog-header"
    >
      <div className="settings-shell">
        <nav className="settings-nav" aria-label="Settings sections">
          {SECTIONS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={cn("settings-nav-item", section === entry.id && "is-active")}
              aria-current={section === entry.id ? "page" : undefined}
              onClick={() => setSection(entry.id)}
            >
              {entry.icon}
              {entry.label}
            </button>
          ))}
        </nav>
        <div className="settings-body">
          {section === "general" && <GeneralSection working={working} edit={edit} />}
          {section === "terminal" && (
            <TerminalSection working={working} edit={edit} fontOption={fontOption} setFontOption={setFontOption} />
          )}
          {section === "ssh" && <SshSection working={working} edit={edit} />}
          {section === "ai" && <AiSection aiSettings={aiSettings} />}
          {section === "deploy" && <DeploySection working={working} edit={edit} />}
          {section === "updates" && (
            <SectionFrame title="Updates" description="Harbrek checks signed release artifacts. Auto-check is controlled in General.">
              <UpdatePanel />
            </SectionFrame>
          )}
        </div>
      </div>
      <div className="settings-footer">
        <FormError message={message} className="settings-footer-error" />
        <Button variant="ghost" className="px-3" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? "Saving…" : "Save changes"}
        </Button>
      </div>
    </AppDialog>
  );
}

interface SectionProps {
  working: Settings;
  edit(change: Partial<Settings>): void;
}

function SectionFrame({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <section className="settings-panel">
      <h3 className="settings-section-title">{title}</h3>
      <p className="settings-section-desc">{description}</p>
      {children}
    </section>
  );
}

function GeneralSection({ working, edit }: SectionProps) {
  return (
    <SectionFrame title="General" description="Workspace behavior.">
      <div className="settings-toggle-group">
        <Toggle
          title="Confirm before disconnect"
          hint="Ask before closing an active session"
          checked={working.confirmDisconnect}
          onChange={(confirmDisconnect) => edit({ confirmDisconnect })}
        />
        <Toggle
          title="Check for updates automatically"
          hint="Uses the signed Harbrek updater when available"
          checked={working.autoUpdate}
          onChange={(autoUpdate) => edit({ autoUpdate })}
        />
      </div>
      <WorkspacesSection />
    </SectionFrame>
  );
}

function TerminalSection({
  working,
  edit,
  fontOption,
  setFontOption,
}: SectionProps & { fontOption: string; setFontOption(id: string): void }) {
  const chooseFont = (id: string) => {
    setFontOption(id);
    const preset = FONT_PRESETS.find((entry) => entry.id === id);
    if (preset !== undefined && id !== CUSTOM_FONT_ID) edit({ fontFamily: preset.value });
  };
  return (
    <SectionFrame title="Terminal" description="Font and scrollback for SSH and local shells.">
      <div className="settings-fields is-two-col">
        <Field label="Font family">
          <select
            className="filter-select terminal-font-select"
            value={fontOption}
            onChange={(event) => chooseFont(event.target.value)}
          >
            {FONT_PRESETS.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {fontOptionLabel(preset)}
              </option>
            ))}
          </select>
        </Field>
        {fontOption === CUSTOM_FONT_ID && (
          <Field label="Custom font name">
            <input
              className="text-input"
              placeholder="e.g. Cascadia Code PL"
              value={working.fontFamily}
              onChange={(event) => edit({ fontFamily: event.target.value })}
            />
          </Field>
        )}
        <div className="field-label settings-field-wide">
          <span className="terminal-font-preview-label">Preview</span>
          <pre className="terminal-font-preview" style={{ fontFamily: terminalFontStack(working.fontFamily) }}>
            {PREVIEW_LINES.join("\n")}
          </pre>
        </div>
        <Field label="Font size">
          <input
            className="text-input"
            type="number"
            min={8}
            max={32}
            value={working.fontSize}
            onChange={(event) => edit({ fontSize: numberOr(event.target.value, 14) })}
          />
        </Field>
        <Field label="Cursor style">
          <select
            className="filter-select"
            value={working.cursorStyle}
            onChange={(event) => edit({ cursorStyle: event.target.value as CursorStyle })}
          >
            <option value="block">Block</option>
            <option value="underline">Underline</option>
            <option value="bar">Bar</option>
          </select>
        </Field>
        <Field label="Scrollback lines">
          <input
            className="text-input"
            type="number"
            min={100}
            max={100000}
            value={working.scrollback}
            onChange={(event) => edit({ scrollback: numberOr(event.target.value, 10000) })}
          />
        </Field>
      </div>
    </SectionFrame>
  );
}

function SshSection({ working, edit }: SectionProps) {
  return (
    <SectionFrame title="SSH defaults" description="Pre-fill new hosts and control reconnect behavior.">
      <div className="settings-fields is-two-col">
        <Field label="Default port">
          <input
            className="text-input"
            type="number"
            min={1}
            max={65535}
            value={working.defaultPort}
            onChange={(event) => edit({ defaultPort: numberOr(event.target.value, 22) })}
          />
        </Field>
        <Field label="Default username">
          <input
            className="text-input"
            placeholder="Optional"
            value={working.defaultUser ?? ""}
            onChange={(event) => edit({ defaultUser: event.target.value })}
          />
        </Field>
        <Field label="Local shell override">
          <input
            className="text-input"
            placeholder="Leave empty for system default"
            value={working.localShell ?? ""}
            onChange={(event) => edit({ localShell: event.target.value })}
          />
        </Field>
      </div>
      <div className="settings-toggle-group">
        <Toggle
          title="Auto-reconnect key-auth sessions"
          hint="Retry when a key-based SSH session drops unexpectedly"
          checked={working.reconnectEnabled}
          onChange={(reconnectEnabled) => edit({ reconnectEnabled })}
        />
      </div>
      <PortForwardSection />
      <div className="settings-subsection">
        <h4 className="settings-section-title">Remote files</h4>
        <p className="form-hint">
          Connect to a host in the terminal, then use <strong>Files</strong> in the toolbar. The tab opens this computer
          beside that server, and either side can switch to another saved server or an FTP login. Copy checked items
          either way.
        </p>
      </div>
    </SectionFrame>
  );
}

function AiSection({ aiSettings }: { aiSettings: Ref<AiSettingsHandle> }) {
  return (
    <section className="settings-panel">
      <AISettingsSection ref={aiSettings} />
      <details className="settings-advanced">
        <summary>Toolkits</summary>
        <div className="settings-advanced-body">
          <p className="form-hint">
            Optional snippet and prompt packs. They do not change the model or API key. Loaded prompts show up in the AI
            panel, and commands still wait for approval.
          </p>
          {isDesktopShell() ? (
            <>
              <MarketplaceSection />
              <LocalToolkitsSection />
            </>
          ) : (
            <p className="form-hint">Install bundled packs and load a local toolkit folder in the Harbrek desktop app.</p>
          )}
        </div>
      </details>
    </section>
  );
}

function DeploySection({ working, edit }: SectionProps) {
  return (
    <SectionFrame
      title="Harbrek Deploy"
      description="Copy a local project to a saved host after you approve the steps. Turning this off hides Deploy. SSH and Harbrek AI keep working."
    >
      <div className="settings-toggle-group">
        <Toggle
          title="Enable Harbrek Deploy"
          hint="Off hides the Deploy tab. Existing host connections stay available."
          checked={working.deployEnabled}
          onChange={(deployEnabled) => edit({ deployEnabled })}
        />
      </div>
      <p className="form-hint">
        Open a host, choose Deploy, then Link project. Build plan shows every copy and restart step before anything runs.
        .env files and private keys are skipped.
      </p>
    </SectionFrame>
  );
}
