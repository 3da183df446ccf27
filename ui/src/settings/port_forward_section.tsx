// The "Port forwards" subsection of the settings' SSH section: saved tunnel rules of a chosen host.
// It only edits rules; live tunnels are the Port forwards tab's.
import { Pencil, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { portForwardsCreate, portForwardsDelete, portForwardsUpdate } from "../bridge";
import { Button } from "../components/button";
import { activeHostId } from "../forwards/active_host";
import {
  type PortForward,
  EMPTY_RULE_FORM,
  describeSavedRule,
  formFromRule,
  hostOptionLabel,
  hostsByLabel,
  inputFromForm,
  loadRules,
} from "../forwards/forward_rules";
import { RuleForm } from "../forwards/rule_form";
import { hostStore } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";

function initialHost(sortedIds: readonly string[]): string | null {
  const active = activeHostId(tabStore.getState(), shellStore.getState().activeHostId);
  if (active !== null && sortedIds.includes(active)) return active;
  return sortedIds[0] ?? null;
}

export function PortForwardSection() {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const sortedHosts = useMemo(() => hostsByLabel(hosts), [hosts]);
  const sortedIds = useMemo(() => sortedHosts.map((host) => host.id), [sortedHosts]);
  const [hostId, setHostId] = useState(() => initialHost(sortedIds));
  const [rules, setRules] = useState<PortForward[]>([]);
  const [form, setForm] = useState(EMPTY_RULE_FORM);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const shownHost = useRef(hostId);
  shownHost.current = hostId;

  // A host that is gone (or the first one saved) makes way for the initial choice.
  useEffect(() => {
    if (hostId === null || !sortedIds.includes(hostId)) setHostId(initialHost(sortedIds));
  }, [sortedIds]);

  const refreshRules = async () => {
    const host = shownHost.current;
    if (host === null) {
      setRules([]);
      return;
    }
    try {
      const loaded = await loadRules(host);
      if (shownHost.current === host) setRules(loaded);
    } catch (error) {
      if (shownHost.current === host) setMessage(messageOf(error) ?? "Could not load port forwards.");
    }
  };

  useEffect(() => {
    void refreshRules();
  }, [hostId]);

  const resetForm = () => {
    setEditingId(null);
    setForm(EMPTY_RULE_FORM);
  };

  const act = async (fallback: string, action: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await action();
    } catch (error) {
      setMessage(messageOf(error) ?? fallback);
    } finally {
      setBusy(false);
    }
  };

  const submit = () => {
    if (hostId === null || form.label.trim() === "") {
      setMessage("Select a host and enter a name.");
      return;
    }
    const editedId = editingId;
    const input = inputFromForm(hostId, form);
    void act("Could not save the port forward.", async () => {
      if (editedId !== null) await portForwardsUpdate(editedId, input);
      else await portForwardsCreate(input);
      resetForm();
      await refreshRules();
      setMessage(
        editedId !== null
          ? "Rule saved. Restart the tunnel from the connected Port forwards tab to use the new ports."
          : "Port forward rule saved. It starts when this host connects.",
      );
    });
  };

  const remove = (rule: PortForward) =>
    void act("Could not remove port forward.", async () => {
      await portForwardsDelete(rule.id);
      if (editingId === rule.id) resetForm();
      await refreshRules();
      setMessage("Port forward removed.");
    });

  return (
    <div className="settings-subsection port-forwards-section">
      <h4 className="settings-section-title">Port forwards</h4>
      <p className="form-hint">
        Save a tunnel for a host. Enabled rules start when that SSH session connects. Start, stop, and watch them from{" "}
        <strong>Port forwards</strong> on the connected session.
      </p>
      <label className="field-label">
        <span>Host</span>
        <select
          className="filter-select port-forwards-host-select"
          value={hostId ?? ""}
          disabled={busy}
          onChange={(event) => {
            setHostId(event.target.value === "" ? null : event.target.value);
            resetForm();
            setMessage(null);
          }}
        >
          {sortedHosts.length === 0 ? (
            <option value="">No hosts saved</option>
          ) : (
            sortedHosts.map((host) => (
              <option key={host.id} value={host.id}>
                {hostOptionLabel(host)}
              </option>
            ))
          )}
        </select>
      </label>
      <RuleForm
        values={form}
        onChange={setForm}
        editing={editingId !== null}
        busy={busy}
        canSubmit={hostId !== null}
        onSubmit={submit}
        onCancel={() => {
          resetForm();
          setMessage(null);
        }}
      />
      {rules.length > 0 && (
        <ul className="port-forwards-list" aria-label="Saved port forwards">
          {rules.map((rule) => (
            <li key={rule.id} className="port-forwards-row">
              <div className="port-forwards-row-copy">
                <strong>{rule.label}</strong>
                <span>{describeSavedRule(rule)}</span>
              </div>
              <div className="port-forwards-row-actions">
                <Button
                  variant="ghost"
                  size="small"
                  disabled={busy}
                  onClick={() => {
                    setEditingId(rule.id);
                    setForm(formFromRule(rule));
                    setMessage(null);
                  }}
                >
                  <Pencil size={13} aria-hidden="true" />
                  Edit
                </Button>
                <Button variant="ghost" size="icon" aria-label={`Delete ${rule.label}`} disabled={busy} onClick={() => remove(rule)}>
                  <Trash2 size={13} aria-hidden="true" />
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {message !== null && (
        <p className="port-forwards-message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
