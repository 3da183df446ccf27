// The "Local toolkits" subsection of the settings' Toolkits block: previews and loads a toolkit from
// a typed folder path, loads the bundled sample, and lists and unloads the loaded toolkits. One busy
// flag covers all its actions.
import { LoaderCircle, Package, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  type InstalledToolkit,
  type ToolkitManifest,
  toolkitLoad,
  toolkitLoadSample,
  toolkitManifestPreview,
  toolkitUnload,
  toolkitsList,
} from "../bridge";
import { Button } from "../components/button";
import { Input } from "../components/input";
import { messageOf } from "../stores/settings_store";
import { snippetStore } from "../stores/snippet_store";
import { permissionsLine, shown, signatureLine, toolkitCountsLine } from "./toolkit_views";
import "./toolkit_sections.css";

export function LocalToolkitsSection() {
  const [toolkits, setToolkits] = useState<InstalledToolkit[]>([]);
  const [path, setPath] = useState("");
  const [preview, setPreview] = useState<ToolkitManifest | null>(null);
  const [busy, setBusy] = useState(false);
  // Set at once on a click, so a second click before the buttons turn disabled starts nothing.
  const running = useRef(false);
  const [message, setMessage] = useState<string | null>(null);
  const sourcePath = path.trim();

  useEffect(() => {
    let current = true;
    toolkitsList().then(
      (listed) => current && setToolkits(listed),
      (error: unknown) => current && setMessage(messageOf(error) ?? "Could not list toolkits."),
    );
    return () => {
      current = false;
    };
  }, []);

  // Runs one action under the busy flag; its failure becomes the message, or `fallback` when the
  // failure carries none.
  const run = async (action: () => Promise<void>, fallback: string, onFailure?: () => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setMessage(null);
    try {
      await action();
    } catch (error) {
      onFailure?.();
      setMessage(messageOf(error) ?? fallback);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  // Toolkits add and take away snippets: the page's snippet list and this list are read again.
  const refreshLists = async () => {
    await snippetStore.getState().refresh();
    setToolkits(await toolkitsList());
  };

  const previewManifest = () => {
    if (sourcePath === "") return;
    void run(
      async () => setPreview(await toolkitManifestPreview(sourcePath)),
      "Invalid toolkit path.",
      () => setPreview(null),
    );
  };

  const load = () => {
    if (sourcePath === "") return;
    void run(async () => {
      const toolkit = await toolkitLoad(sourcePath);
      await refreshLists();
      setMessage(`Loaded ${shown(toolkit.name)} v${shown(toolkit.version)}. Snippets use Plan Card rules.`);
      setPreview(null);
    }, "Could not load toolkit.");
  };

  const loadSample = () =>
    void run(async () => {
      const toolkit = await toolkitLoadSample();
      await refreshLists();
      setMessage(`Loaded sample ${shown(toolkit.name)}.`);
    }, "Could not load sample toolkit.");

  const unload = (toolkit: InstalledToolkit) =>
    void run(async () => {
      await toolkitUnload(shown(toolkit.id));
      await refreshLists();
      setMessage("Toolkit unloaded.");
    }, "Could not unload toolkit.");

  return (
    <section className="settings-subsection ai-toolkit-section">
      <h4 className="settings-section-title">Local toolkits</h4>
      <p className="form-hint">
        Load a folder with manifest.json. Permissions are declared in the manifest; mutating actions still require Plan Card
        approval.
      </p>
      <label className="form-field">
        <span>Toolkit directory</span>
        <Input placeholder="/path/to/toolkit" value={path} onChange={(event) => setPath(event.target.value)} />
      </label>
      <div className="ai-toolkit-actions">
        <Button variant="ghost" size="small" disabled={busy || sourcePath === ""} onClick={previewManifest}>
          Preview manifest
        </Button>
        <Button size="small" disabled={busy || sourcePath === ""} onClick={load}>
          {busy ? <LoaderCircle className="spin" size={14} aria-hidden="true" /> : <Package size={14} aria-hidden="true" />} Load
        </Button>
        <Button variant="ghost" size="small" disabled={busy} onClick={loadSample}>
          Load sample Linux toolkit
        </Button>
      </div>
      {preview !== null && (
        <div className="ai-toolkit-preview">
          <div>
            <strong>{shown(preview.name)}</strong> v{shown(preview.version)} · {shown(preview.author)}
          </div>
          <p className="form-hint">{permissionsLine(preview)}</p>
          <p className="form-hint">{signatureLine(preview)}</p>
        </div>
      )}
      {toolkits.length > 0 && (
        <ul className="ai-toolkit-installed">
          {toolkits.map((toolkit) => (
            <li key={shown(toolkit.id)} className="ai-toolkit-item">
              <div className="ai-toolkit-item-text">
                <div>
                  <strong>{shown(toolkit.name)}</strong> v{shown(toolkit.version)}
                </div>
                <p className="form-hint">{toolkitCountsLine(toolkit)}</p>
              </div>
              <Button variant="ghost" size="small" disabled={busy} onClick={() => unload(toolkit)}>
                <Trash2 size={14} aria-hidden="true" />
                Unload
              </Button>
            </li>
          ))}
        </ul>
      )}
      {message !== null && <p className="form-hint toolkit-message">{message}</p>}
    </section>
  );
}
