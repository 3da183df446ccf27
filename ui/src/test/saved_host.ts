// A saved host record for units: a password host at 127.0.0.1:22 in no group; fields override.
import type { Host } from "../stores/host_store";

export const savedHost = (fields: Partial<Host> = {}): Host => ({
  id: "host_1",
  label: "host_1",
  address: "127.0.0.1",
  port: 22,
  username: "ops",
  groupId: null,
  tags: [],
  notes: null,
  authMethod: "password",
  keyId: null,
  color: null,
  proxyJumpHostId: null,
  sortOrder: 0,
  createdAt: 0,
  updatedAt: 0,
  lastUsedAt: null,
  ...fields,
});
