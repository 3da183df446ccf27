// The host editor's and the groups manager's validation, starting values and the input they send.
import { describe, expect, it } from "vitest";
import type { Host, HostInput } from "../stores/host_store";
import { type HostFormValues, groupFormSchema, hostFormDefaults, hostFormSchema, hostInputFromForm, withTag } from "./host_schema";

const valid: HostFormValues = {
  label: "web-01",
  username: "deploy",
  port: "2222",
  address: "127.0.0.1",
  groupId: "",
  color: "",
  authMethod: "password",
  keyId: "",
  tags: [],
  notes: "",
};

function messages(change: Partial<HostFormValues>): Record<string, string> {
  const result = hostFormSchema.safeParse({ ...valid, ...change });
  if (result.success) return {};
  return Object.fromEntries(result.error.issues.map((issue) => [issue.path.join("."), issue.message]));
}

describe("host form validation", () => {
  it.each<[string, Partial<HostFormValues>, Record<string, string>]>([
    ["an 80-character label", { label: "x".repeat(80) }, {}],
    ["an 81-character label", { label: "x".repeat(81) }, { label: "Keep host labels under 80 characters." }],
    ["a blank label", { label: "   " }, { label: "Host label is required." }],
    ["a blank address", { address: " " }, { address: "Host address is required." }],
    ["a 254-character address", { address: "a".repeat(254) }, { address: "Host address looks invalid." }],
    ["an empty port", { port: "" }, { port: "Port must be a number." }],
    ["a fractional port", { port: "22.5" }, { port: "Port must be a whole number." }],
    ["port 0", { port: "0" }, { port: "Port must be at least 1." }],
    ["port 65536", { port: "65536" }, { port: "Port must be at most 65535." }],
    ["a blank username", { username: "" }, { username: "Username is required." }],
    ["a 65-character username", { username: "u".repeat(65) }, { username: "Username is too long." }],
    ["key authentication without a key", { authMethod: "key" }, { keyId: "Select a private key for key authentication." }],
    ["a short colour", { color: "#22D3E" }, { color: "Color must be a six-digit hex like #22D3EE." }],
    ["nine tags", { tags: ["1", "2", "3", "4", "5", "6", "7", "8", "9"] }, { tags: "Use at most eight tags per host." }],
  ])("%s", (_name, change, expected) => {
    const found = messages(change);
    if (Object.keys(expected).length === 0) expect(found).toEqual({});
    for (const [path, message] of Object.entries(expected)) expect(found[path]).toBe(message);
  });

  it("refuses a tag longer than 24 characters", () => {
    expect(hostFormSchema.safeParse({ ...valid, tags: ["t".repeat(25)] }).success).toBe(false);
    expect(hostFormSchema.safeParse({ ...valid, tags: ["t".repeat(24)] }).success).toBe(true);
  });
});

describe("host form values", () => {
  const storedInput: HostInput = {
    label: "web-01",
    address: "10.0.0.5",
    port: 2222,
    username: "deploy",
    groupId: "g_1",
    tags: ["prod"],
    notes: null,
    authMethod: "agent",
    keyId: null,
    color: "#22D3EE",
    proxyJumpHostId: "host_0",
  };
  const stored: Host = { id: "host_1", ...storedInput, sortOrder: 0, createdAt: 0, updatedAt: 0, lastUsedAt: null };

  it("a new host starts from the settings' default port and user", () => {
    expect(hostFormDefaults(null, { defaultPort: 2200, defaultUser: "ops" })).toMatchObject({ port: "2200", username: "ops", authMethod: "password" });
    expect(hostFormDefaults(null, { defaultPort: 0, defaultUser: null })).toMatchObject({ port: "22", username: "" });
  });

  it("an agent host is shown and saved as password, keeping its jump host", () => {
    const form = hostFormDefaults(stored, { defaultPort: 22, defaultUser: null });
    expect(form.authMethod).toBe("password");
    const input = hostInputFromForm(hostFormSchema.parse({ ...form, color: "" }), stored.proxyJumpHostId);
    expect(input).toEqual({ ...storedInput, authMethod: "password", color: null });
  });

  it("trims the texts it checks and sends the key only for key authentication", () => {
    const output = hostFormSchema.parse({ ...valid, label: "  web-01 ", authMethod: "key", keyId: "key_1", tags: [" prod "] });
    expect(hostInputFromForm(output, null)).toMatchObject({ label: "web-01", keyId: "key_1", tags: ["prod"], groupId: null });
  });

  it("adds a tag unless it is empty or already chosen, ignoring case", () => {
    expect(withTag(["prod"], "  web ")).toEqual(["prod", "web"]);
    expect(withTag(["prod"], "Prod")).toBeNull();
    expect(withTag(["prod"], "  ")).toBeNull();
  });

  it("group names are 1 to 60 characters after trimming", () => {
    const issues = (name: string) => groupFormSchema.safeParse({ name, color: "" }).error?.issues.map((issue) => issue.message) ?? [];
    expect(issues(" ")).toEqual(["Group name is required."]);
    expect(issues("g".repeat(61))).toEqual(["Group name is too long."]);
    expect(issues("g".repeat(60))).toEqual([]);
  });
});
