// What the Port forwards tab and the settings subsection show alike besides the rule form: the host
// choice, a saved rule's row and the message line.
import { Pencil, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import type { Host } from "../stores/host_store";
import { type PortForward, describeSavedRule, hostOptionLabel } from "./forward_rules";

interface HostSelectProps {
  // In the order they are offered.
  hosts: readonly Host[];
  value: string | null;
  disabled: boolean;
  onChange(hostId: string | null): void;
  className?: string;
}

export function HostSelect({ hosts, value, disabled, onChange, className }: HostSelectProps) {
  return (
    <label className={cn("field-label", className)}>
      <span>Host</span>
      <select
        className="filter-select port-forwards-host-select"
        value={value ?? ""}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value === "" ? null : event.target.value)}
      >
        {hosts.length === 0 ? (
          <option value="">No hosts saved</option>
        ) : (
          hosts.map((host) => (
            <option key={host.id} value={host.id}>
              {hostOptionLabel(host)}
            </option>
          ))
        )}
      </select>
    </label>
  );
}

interface SavedRuleRowProps {
  rule: PortForward;
  busy: boolean;
  onEdit(): void;
  onRemove(): void;
  // The live tunnel's status, under the rule's description.
  status?: ReactNode;
  // Before "Edit": the auto-start switch.
  toggle?: ReactNode;
  // Between "Edit" and the delete button: starting or stopping the tunnel.
  tunnelActions?: ReactNode;
}

export function SavedRuleRow({ rule, busy, onEdit, onRemove, status, toggle, tunnelActions }: SavedRuleRowProps) {
  return (
    <li className="port-forwards-row">
      <div className="port-forwards-row-copy">
        <strong>{rule.label}</strong>
        <span>{describeSavedRule(rule)}</span>
        {status}
      </div>
      <div className="port-forwards-row-actions">
        {toggle}
        <Button variant="ghost" size="small" disabled={busy} onClick={onEdit}>
          <Pencil size={13} aria-hidden="true" />
          Edit
        </Button>
        {tunnelActions}
        <Button variant="ghost" size="icon" aria-label={`Delete ${rule.label}`} disabled={busy} onClick={onRemove}>
          <Trash2 size={13} aria-hidden="true" />
        </Button>
      </div>
    </li>
  );
}

export function RuleMessage({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <p className="port-forwards-message" role="status">
      {message}
    </p>
  );
}
