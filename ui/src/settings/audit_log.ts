// How entries of the approval audit log read: the label of each recorded action and the command cut.
import type { AuditEntry } from "../bridge/ai_history";

export const AUDIT_LOG_LIMIT = 20;
// Long commands would push the other entries out of view; the full text stays in the record.
export const AUDIT_COMMAND_MAX_CHARS = 120;

const ACTION_LABELS: Record<string, string> = {
  plan_execute: "Executed",
  plan_approve: "Approved",
  plan_edit: "Edited & approved",
  plan_reject: "Rejected",
  plan_copy: "Copied",
  agent_handoff_approve: "Agent handoff approved",
  agent_handoff_reject: "Agent handoff rejected",
  verified_change_prepare: "Verified change prepared",
  verified_change_apply: "Verified change applied",
  verified_change_reject: "Verified change rejected",
  fleet_drift_prepare: "Fleet drift prepared",
  fleet_drift_collect: "Fleet drift collected",
  fleet_drift_reject: "Fleet drift rejected",
  incident_replay_generate: "Incident replay generated",
  runbook_create: "Runbook saved",
  runbook_delete: "Runbook deleted",
  runbook_prepare_execution: "Runbook Plan Cards prepared",
};

// An action without a label of its own still reads as words.
export function auditActionLabel(action: string): string {
  return Object.hasOwn(ACTION_LABELS, action) ? ACTION_LABELS[action] : action.replaceAll("_", " ");
}

// The command as shown, or null when the entry has none worth showing.
export function auditCommand(entry: Pick<AuditEntry, "command">): string | null {
  const command = entry.command?.trim() ?? "";
  if (command === "") return null;
  return command.slice(0, AUDIT_COMMAND_MAX_CHARS);
}
