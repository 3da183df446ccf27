// The saved rules of one host as both port-forward views edit them: the list, the rule form and the
// rule it edits, the busy flag that holds while a command runs, and the view's one message line.
import { useEffect, useRef, useState } from "react";
import { portForwardsCreate, portForwardsDelete, portForwardsUpdate } from "../bridge";
import { messageOf } from "../stores/settings_store";
import { type PortForward, EMPTY_RULE_FORM, formFromRule, inputFromForm, loadRules, portsAcceptable } from "./forward_rules";

export function useRuleEditor(hostId: string | null) {
  const [rules, setRules] = useState<PortForward[]>([]);
  const [form, setForm] = useState(EMPTY_RULE_FORM);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Answers that arrive for a host no longer shown are dropped.
  const shownHost = useRef(hostId);
  shownHost.current = hostId;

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

  const leaveEditing = () => {
    setEditingId(null);
    setForm(EMPTY_RULE_FORM);
  };

  // Back to an empty form without a message, as after "Cancel" or another host.
  const reset = () => {
    leaveEditing();
    setMessage(null);
  };

  const edit = (rule: PortForward) => {
    setEditingId(rule.id);
    setForm(formFromRule(rule));
    setMessage(null);
  };

  // Runs one action with the busy flag held and the message cleared; `fallback` is shown for a
  // failure without a message of its own.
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

  // Saves the form as a new rule, or over the edited one. Without a host or a name it shows
  // `incomplete` instead; once saved, `afterSave` (given the edited rule's id, null for a new rule)
  // brings the view up to date and answers the message to show. A port field whose text is refused
  // saves nothing: the form shows why under the field.
  const save = (incomplete: string, afterSave: (editedId: string | null) => Promise<string>) => {
    if (!portsAcceptable(form)) return;
    if (hostId === null || form.label.trim() === "") {
      setMessage(incomplete);
      return;
    }
    const editedId = editingId;
    const input = inputFromForm(hostId, form);
    void act("Could not save the port forward.", async () => {
      if (editedId !== null) await portForwardsUpdate(editedId, input);
      else await portForwardsCreate(input);
      leaveEditing();
      setMessage(await afterSave(editedId));
    });
  };

  const remove = (rule: PortForward) =>
    void act("Could not remove port forward.", async () => {
      await portForwardsDelete(rule.id);
      if (editingId === rule.id) leaveEditing();
      await refreshRules();
      setMessage("Port forward removed.");
    });

  return { rules, form, setForm, editingId, busy, message, setMessage, refreshRules, reset, edit, act, save, remove };
}
