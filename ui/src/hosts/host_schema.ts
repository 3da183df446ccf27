// Validation of the host editor and the groups manager forms, the editor's starting values, and
// the host input that a valid form becomes.
import { z } from "zod";
import type { Group, Host, HostInput } from "../stores/host_store";

export const COLOR_MESSAGE = "Color must be a six-digit hex like #22D3EE.";
const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;
export const MAX_HOST_TAGS = 8;

const colorField = z
  .string()
  .trim()
  .refine((text) => text === "" || COLOR_PATTERN.test(text), COLOR_MESSAGE);

// A port field's text as a number: NaN when it is blank or no number.
export function portFieldNumber(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

// What keeps a port field's number from naming a port in 1–65535 (NaN is no number), or null.
// Every form with a port field says it in these words.
export function portRangeMessage(value: number): string | null {
  if (!Number.isFinite(value)) return "Port must be a number.";
  if (value < 1) return "Port must be at least 1.";
  if (value > 65535) return "Port must be at most 65535.";
  return null;
}

// The number field's text: a number, whole, within the port range.
const portField = z.string().transform((text, context) => {
  const value = portFieldNumber(text);
  const fail = (message: string) => {
    context.addIssue({ code: "custom", message });
    return z.NEVER;
  };
  if (Number.isFinite(value) && !Number.isInteger(value)) return fail("Port must be a whole number.");
  const problem = portRangeMessage(value);
  if (problem !== null) return fail(problem);
  return value;
});

export const hostFormSchema = z
  .object({
    label: z.string().trim().min(1, "Host label is required.").max(80, "Keep host labels under 80 characters."),
    username: z.string().trim().min(1, "Username is required.").max(64, "Username is too long."),
    port: portField,
    address: z.string().trim().min(1, "Host address is required.").max(253, "Host address looks invalid."),
    // "" is no group.
    groupId: z.string(),
    color: colorField,
    authMethod: z.enum(["password", "key"]),
    // "" is no key.
    keyId: z.string(),
    tags: z.array(z.string().trim().min(1).max(24)).max(MAX_HOST_TAGS, "Use at most eight tags per host."),
    notes: z.string().trim().max(2000),
  })
  .superRefine((form, context) => {
    if (form.authMethod === "key" && form.keyId === "") {
      context.addIssue({ code: "custom", path: ["keyId"], message: "Select a private key for key authentication." });
    }
  });

export type HostFormValues = z.input<typeof hostFormSchema>;
export type HostFormOutput = z.output<typeof hostFormSchema>;

export interface EditorDefaults {
  defaultPort: number;
  defaultUser: string | null;
}

// An edited host's fields ("agent" shown as password), or a new host with the settings' defaults.
export function hostFormDefaults(host: Host | null, defaults: EditorDefaults): HostFormValues {
  if (host === null) {
    return {
      label: "",
      username: defaults.defaultUser ?? "",
      port: String(defaults.defaultPort || 22),
      address: "",
      groupId: "",
      color: "",
      authMethod: "password",
      keyId: "",
      tags: [],
      notes: "",
    };
  }
  return {
    label: host.label,
    username: host.username,
    port: String(host.port),
    address: host.address,
    groupId: host.groupId ?? "",
    color: host.color ?? "",
    authMethod: host.authMethod === "key" ? "key" : "password",
    keyId: host.keyId ?? "",
    tags: [...host.tags],
    notes: host.notes ?? "",
  };
}

export function hostInputFromForm(form: HostFormOutput, proxyJumpHostId: string | null): HostInput {
  return {
    label: form.label,
    address: form.address,
    port: form.port,
    username: form.username,
    groupId: form.groupId === "" ? null : form.groupId,
    tags: form.tags,
    notes: form.notes === "" ? null : form.notes,
    authMethod: form.authMethod,
    keyId: form.authMethod === "key" && form.keyId !== "" ? form.keyId : null,
    color: form.color === "" ? null : form.color,
    proxyJumpHostId,
  };
}

// The tag editor's rule: the trimmed text is appended unless it is empty or already chosen
// (ignoring case). Answers the new list, or null when nothing is added.
export function withTag(tags: readonly string[], typed: string): string[] | null {
  const tag = typed.trim();
  if (tag === "" || tags.some((chosen) => chosen.toLowerCase() === tag.toLowerCase())) return null;
  return [...tags, tag];
}

export const groupFormSchema = z.object({
  name: z.string().trim().min(1, "Group name is required.").max(60, "Group name is too long."),
  color: colorField,
});

export type GroupFormValues = z.input<typeof groupFormSchema>;

// The groups in the editor's select: by name, ignoring case and accents.
export function groupsByName(groups: readonly Group[]): Group[] {
  return [...groups].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }));
}
