// The host catalogue store against a fake bridge: what each operation sends and how the lists change.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { type Group, type Host, type HostInput, hostStore } from "./host_store";

// Every field an input carries but the label.
const inputFields: Omit<HostInput, "label"> = {
  address: "127.0.0.1",
  port: 2222,
  username: "deploy",
  groupId: "g_1",
  tags: ["prod", "web"],
  notes: "front",
  authMethod: "key",
  keyId: "key_1",
  color: "#22D3EE",
  proxyJumpHostId: null,
};

const host = (id: string, sortOrder: number, fields: Partial<Host> = {}): Host => ({
  id,
  label: id,
  ...inputFields,
  sortOrder,
  createdAt: 1,
  updatedAt: 1,
  lastUsedAt: null,
  ...fields,
});
const group = (id: string, sortOrder: number): Group => ({ id, name: id, color: null, sortOrder, createdAt: 1, updatedAt: 1 });

let fake: FakeBridge;
const state = () => hostStore.getState();

beforeEach(() => {
  fake = installFakeBridge((command, args) => {
    if (command === "hosts_create") return Promise.resolve({ ...host("host_new", 9), ...(args.input as object) });
    return Promise.resolve(null);
  });
  hostStore.setState({ hosts: [host("a", 0), host("b", 1), host("c", 2)], groups: [group("g_1", 0), group("g_2", 1)], status: "ready", error: null });
});
afterEach(() => vi.unstubAllGlobals());

describe("host store", () => {
  it("duplicates with every input field and the label followed by (copy)", async () => {
    const copy = await state().duplicateHost("b");
    expect(fake.calls).toEqual([
      {
        command: "hosts_create",
        args: { input: { label: "b (copy)", ...inputFields } },
      },
    ]);
    expect(state().hosts.at(-1)).toBe(copy);
  });

  it("a host it does not hold cannot be duplicated, and nothing is sent", async () => {
    await expect(state().duplicateHost("zzz")).rejects.toThrow("Host was not found.");
    expect(fake.calls).toEqual([]);
  });

  it("reordering numbers the named hosts from 0 and keeps the others after them", async () => {
    await state().reorderHosts(["c", "a"]);
    expect(fake.calls).toEqual([{ command: "hosts_reorder", args: { orderedIds: ["c", "a"] } }]);
    expect(state().hosts.map((entry) => [entry.id, entry.sortOrder])).toEqual([
      ["c", 0],
      ["a", 1],
      ["b", 1],
    ]);
  });

  it("a failed reorder changes nothing", async () => {
    installFakeBridge(() => Promise.reject({ code: "NOT_FOUND", message: "Host was not found." }));
    const before = state().hosts;
    await expect(state().reorderHosts(["c", "a"])).rejects.toThrow("Host was not found.");
    expect(state().hosts).toBe(before);
  });

  it("deleting a group moves its hosts to no group", async () => {
    await state().deleteGroup("g_1");
    expect(state().groups.map((entry) => entry.id)).toEqual(["g_2"]);
    expect(state().hosts.map((entry) => entry.groupId)).toEqual([null, null, null]);
  });
});
