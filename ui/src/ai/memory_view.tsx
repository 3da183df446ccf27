// Infrastructure memory: the stored facts the assistant may use, with the form that adds or edits
// one. The backend refuses a fact that holds a secret; its message shows under the form.
import { useCallback, useEffect, useState } from "react";
import { type Host, type MemoryEntry, type MemoryScope, aiMemoryCreate, aiMemoryDelete, aiMemoryList, aiMemoryUpdate } from "../bridge";
import { Button } from "../components/button";
import { messageOf } from "../stores/settings_store";

interface MemoryForm {
  scope: MemoryScope;
  scopeId: string;
  title: string;
  body: string;
}

const EMPTY_FORM: MemoryForm = { scope: "global", scopeId: "", title: "", body: "" };

const SCOPES: { id: MemoryScope; label: string }[] = [
  { id: "global", label: "Global" },
  { id: "host", label: "Host" },
  { id: "group", label: "Group" },
];

function blankToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

export function MemoryView({ host }: { host: Host | null }) {
  const [entries, setEntries] = useState<MemoryEntry[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [form, setForm] = useState<MemoryForm>(EMPTY_FORM);
  const [editing, setEditing] = useState<MemoryEntry | null>(null);
  const [line, setLine] = useState<{ text: string; failed: boolean } | null>(null);

  const load = useCallback(async () => {
    try {
      setEntries(await aiMemoryList(null, null));
      setLoadError(null);
    } catch (failure) {
      setLoadError(messageOf(failure) ?? "Could not load memory.");
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const change = (fields: Partial<MemoryForm>) => setForm((current) => ({ ...current, ...fields }));
  const reset = () => {
    setForm(EMPTY_FORM);
    setEditing(null);
  };

  const save = async () => {
    const input = {
      scope: form.scope,
      scopeId: form.scope === "global" ? null : blankToNull(form.scopeId),
      title: blankToNull(form.title),
      body: form.body,
      tags: [],
    };
    try {
      if (editing !== null) await aiMemoryUpdate(editing.id, input);
      else await aiMemoryCreate({ ...input, source: "user" });
    } catch (failure) {
      setLine({ text: messageOf(failure) ?? "Could not save memory.", failed: true });
      return;
    }
    reset();
    setLine({ text: "Memory saved.", failed: false });
    await load();
  };

  const remove = async (entry: MemoryEntry) => {
    try {
      await aiMemoryDelete(entry.id);
    } catch (failure) {
      setLine({ text: messageOf(failure) ?? "Delete failed.", failed: true });
    }
    await load();
  };

  const edit = (entry: MemoryEntry) => {
    setEditing(entry);
    setForm({ scope: entry.scope, scopeId: entry.scopeId ?? "", title: entry.title ?? "", body: entry.body });
    setLine(null);
  };

  const takeActiveHost = (chosen: Host) =>
    setForm((current) => ({ ...current, scope: "host", scopeId: chosen.id, title: current.title === "" ? chosen.label : current.title }));

  return (
    <section className="ai-memory-section">
      <h3>Infrastructure Memory</h3>
      <p className="ai-muted">Store non-sensitive operational facts Harbrek AI can use in future answers. Secrets are blocked on save.</p>
      <div className="ai-memory-form">
        <div className="ai-memory-row">
          <label className="field-label">
            <span>Scope</span>
            <select
              className="filter-select"
              value={form.scope}
              onChange={(event) => {
                const scope = event.target.value as MemoryScope;
                change(scope === "global" ? { scope, scopeId: "" } : { scope });
              }}
            >
              {SCOPES.map((scope) => (
                <option key={scope.id} value={scope.id}>
                  {scope.label}
                </option>
              ))}
            </select>
          </label>
          {form.scope !== "global" && (
            <label className="field-label">
              <span>Scope id</span>
              <input
                className="app-input"
                placeholder={form.scope === "host" ? "Host id" : "Group id"}
                value={form.scopeId}
                onChange={(event) => change({ scopeId: event.target.value })}
              />
            </label>
          )}
        </div>
        {host !== null && (
          <Button variant="ghost" size="small" className="ai-memory-host" onClick={() => takeActiveHost(host)}>
            {`Use active host (${host.label})`}
          </Button>
        )}
        <label className="field-label">
          <span>Title</span>
          <input className="app-input" value={form.title} onChange={(event) => change({ title: event.target.value })} />
        </label>
        <label className="field-label">
          <span>Memory</span>
          <textarea className="text-input ai-memory-body" rows={4} value={form.body} onChange={(event) => change({ body: event.target.value })} />
        </label>
        <div className="ai-memory-actions">
          {editing !== null && (
            <Button variant="ghost" size="small" onClick={reset}>
              Cancel edit
            </Button>
          )}
          <Button size="small" disabled={form.body.trim() === ""} onClick={() => void save()}>
            {editing !== null ? "Update memory" : "Add memory"}
          </Button>
        </div>
        {line !== null &&
          (line.failed ? (
            <p className="form-error" role="alert">
              {line.text}
            </p>
          ) : (
            <p className="ai-memory-saved" role="status">
              {line.text}
            </p>
          ))}
      </div>
      {loadError !== null ? (
        <p className="form-error" role="alert">
          {loadError}
        </p>
      ) : entries === null ? (
        <p className="ai-muted">Loading memory…</p>
      ) : (
        <ul className="ai-memory-list">
          {entries.map((entry) => (
            <li key={entry.id} className="ai-memory-entry">
              <strong>{entry.title || entry.scope}</strong>
              <span className="ai-memory-scope">{entry.scopeId ? `${entry.scope} · ${entry.scopeId}` : entry.scope}</span>
              <p>{entry.body}</p>
              <div className="ai-memory-entry-actions">
                <Button variant="ghost" size="small" onClick={() => edit(entry)}>
                  Edit
                </Button>
                <Button variant="ghost" size="small" onClick={() => void remove(entry)}>
                  Delete
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
