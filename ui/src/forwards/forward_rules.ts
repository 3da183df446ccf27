// Saved port-forward rules and live tunnels as the page shows and edits them: reading them from the
// backend, the rule form's values, the input sent back, the port fields' messages and the one-line description.
import {
  type ActivePortForward as ActiveRecord,
  type PortForward as RuleRecord,
  type PortForwardInput as RuleInput,
  type PortForwardKind,
  portForwardsActiveList,
  portForwardsList,
} from "../bridge";
import { portFieldNumber, portRangeMessage } from "../hosts/host_schema";
import type { Host } from "../stores/host_store";

export type ForwardKind = PortForwardKind;

// The two ends of a tunnel; a dynamic rule has no target.
type TunnelEnds = Pick<RuleRecord, "kind" | "bindHost" | "bindPort" | "targetHost" | "targetPort">;

// What the page sends: every key present.
export type PortForwardInput = Required<RuleInput>;

// A saved rule as the views hold it (without its times).
export type PortForward = Omit<RuleRecord, "createdAt" | "updatedAt">;

// A running rule as the views hold it; a status the page does not know is kept as it came.
export type ActivePortForward = Omit<ActiveRecord, "status"> & { status: string };

// The form holds a target for every kind; the input it becomes drops it for a dynamic rule. The
// ports are the fields' texts as typed.
export type RuleFormValues = Omit<PortForwardInput, "hostId" | "bindPort" | "targetHost" | "targetPort"> & {
  bindPort: string;
  targetHost: string;
  targetPort: string;
};

const LOOPBACK = "127.0.0.1";

export const EMPTY_RULE_FORM: Readonly<RuleFormValues> = Object.freeze({
  label: "",
  kind: "local",
  bindHost: LOOPBACK,
  bindPort: "8080",
  targetHost: LOOPBACK,
  targetPort: "80",
  enabled: true,
});

export function formFromRule(rule: PortForward): RuleFormValues {
  return {
    label: rule.label,
    kind: rule.kind,
    bindHost: rule.bindHost,
    bindPort: String(rule.bindPort),
    targetHost: rule.targetHost ?? LOOPBACK,
    targetPort: String(rule.targetPort ?? 80),
    enabled: rule.enabled,
  };
}

// A dynamic rule has no target; an empty listen address means loopback. Only for a form without
// port messages (`portMessages`).
export function inputFromForm(hostId: string, form: RuleFormValues): PortForwardInput {
  const dynamic = form.kind === "dynamic";
  const targetHost = form.targetHost.trim();
  return {
    hostId,
    label: form.label.trim(),
    kind: form.kind,
    bindHost: form.bindHost.trim() === "" ? LOOPBACK : form.bindHost.trim(),
    bindPort: portFromField(form.bindPort),
    targetHost: dynamic ? null : targetHost === "" ? null : targetHost,
    targetPort: dynamic ? null : portFromField(form.targetPort),
    enabled: form.enabled,
  };
}

// The stored rule with only "enabled" flipped, as the row's checkbox saves it.
export function inputWithEnabledFlipped({ id: _id, ...input }: PortForward): PortForwardInput {
  return { ...input, enabled: !input.enabled };
}

// What a port field's text says against itself: the host editor's message for a text that is
// blank, no number, or outside 1–65535; null for a text that saves a port.
export function portFieldMessage(text: string): string | null {
  return portRangeMessage(portFieldNumber(text));
}

// The port an acceptable field text saves: a fraction is cut to an integer.
export function portFromField(text: string): number {
  return Math.trunc(portFieldNumber(text));
}

// The messages of the form's shown port fields (a dynamic rule shows no target port); the form
// saves only without any.
export function portMessages(form: Pick<RuleFormValues, "kind" | "bindPort" | "targetPort">): { bindPort: string | null; targetPort: string | null } {
  return {
    bindPort: portFieldMessage(form.bindPort),
    targetPort: form.kind === "dynamic" ? null : portFieldMessage(form.targetPort),
  };
}

export function portsAcceptable(form: Pick<RuleFormValues, "kind" | "bindPort" | "targetPort">): boolean {
  const messages = portMessages(form);
  return messages.bindPort === null && messages.targetPort === null;
}

export function isLiveStatus(status: string): boolean {
  return status === "active" || status === "running";
}

export function describeRule(rule: Pick<PortForward, "kind" | "bindHost" | "bindPort" | "targetHost" | "targetPort">): string {
  const bind = `${rule.bindHost}:${rule.bindPort}`;
  const target = rule.targetHost !== null && rule.targetPort !== null ? `${rule.targetHost}:${rule.targetPort}` : null;
  switch (rule.kind) {
    case "dynamic":
      return `SOCKS ${bind} — not supported`;
    case "remote":
      return target === null ? `Server ${bind}` : `Server ${bind} → this computer ${target}`;
    case "local":
      return target === null ? `This computer ${bind}` : `This computer ${bind} → server ${target}`;
  }
}

export function describeSavedRule(rule: PortForward): string {
  return describeRule(rule) + (rule.enabled ? "" : " · disabled");
}

export function statusLine(entry: Pick<ActivePortForward, "status" | "error">): string {
  return entry.error === null || entry.error === "" ? entry.status : `${entry.status} · ${entry.error}`;
}

export function hostsByLabel(hosts: readonly Host[]): Host[] {
  return [...hosts].sort((left, right) => left.label.toLowerCase().localeCompare(right.label.toLowerCase()));
}

export function hostOptionLabel(host: Host): string {
  return `${host.label} (${host.address})`;
}

// The backend's records, read defensively: a text where a text belongs, null otherwise.
function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function kindOf(value: unknown): ForwardKind {
  return value === "remote" || value === "dynamic" ? value : "local";
}

function readEnds(record: Partial<TunnelEnds>): TunnelEnds {
  return {
    kind: kindOf(record.kind),
    bindHost: textOrNull(record.bindHost) ?? "",
    bindPort: numberOrNull(record.bindPort) ?? 0,
    targetHost: textOrNull(record.targetHost),
    targetPort: numberOrNull(record.targetPort),
  };
}

export function readRule(record: Partial<RuleRecord>): PortForward {
  return {
    id: String(record.id),
    hostId: textOrNull(record.hostId) ?? "",
    label: textOrNull(record.label) ?? "",
    ...readEnds(record),
    enabled: record.enabled === true,
  };
}

export function readActive(record: Partial<ActiveRecord>): ActivePortForward {
  return {
    forwardId: String(record.forwardId),
    label: textOrNull(record.label) ?? "",
    ...readEnds(record),
    status: textOrNull(record.status) ?? "",
    error: textOrNull(record.error),
  };
}

export async function loadRules(hostId: string): Promise<PortForward[]> {
  return (await portForwardsList(hostId)).map(readRule);
}

export async function loadLive(sessionId: string): Promise<ActivePortForward[]> {
  return (await portForwardsActiveList(sessionId)).map(readActive);
}
