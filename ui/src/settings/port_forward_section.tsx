// The "Port forwards" subsection of the settings' SSH section: saved tunnel rules of a chosen host.
// It only edits rules; live tunnels are the Port forwards tab's.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { activeHostId } from "../forwards/active_host";
import { hostsByLabel } from "../forwards/forward_rules";
import { RuleForm } from "../forwards/rule_form";
import { HostSelect, RuleMessage, SavedRuleRow } from "../forwards/rule_parts";
import { useRuleEditor } from "../forwards/use_rule_editor";
import { hostStore } from "../stores/host_store";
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
  const editor = useRuleEditor(hostId);

  // A host that is gone (or the first one saved) makes way for the initial choice.
  useEffect(() => {
    if (hostId === null || !sortedIds.includes(hostId)) setHostId(initialHost(sortedIds));
  }, [sortedIds]);

  const submit = () =>
    editor.save("Select a host and enter a name.", async (editedId) => {
      await editor.refreshRules();
      return editedId !== null
        ? "Rule saved. Restart the tunnel from the connected Port forwards tab to use the new ports."
        : "Port forward rule saved. It starts when this host connects.";
    });

  return (
    <div className="settings-subsection port-forwards-section">
      <h4 className="settings-section-title">Port forwards</h4>
      <p className="form-hint">
        Save a tunnel for a host. Enabled rules start when that SSH session connects. Start, stop, and watch them from{" "}
        <strong>Port forwards</strong> on the connected session.
      </p>
      <HostSelect
        hosts={sortedHosts}
        value={hostId}
        disabled={editor.busy}
        onChange={(chosen) => {
          setHostId(chosen);
          editor.reset();
        }}
      />
      <RuleForm
        values={editor.form}
        onChange={editor.setForm}
        editing={editor.editingId !== null}
        busy={editor.busy}
        canSubmit={hostId !== null}
        onSubmit={submit}
        onCancel={editor.reset}
      />
      {editor.rules.length > 0 && (
        <ul className="port-forwards-list" aria-label="Saved port forwards">
          {editor.rules.map((rule) => (
            <SavedRuleRow key={rule.id} rule={rule} busy={editor.busy} onEdit={() => editor.edit(rule)} onRemove={() => editor.remove(rule)} />
          ))}
        </ul>
      )}
      <RuleMessage message={editor.message} />
    </div>
  );
}
