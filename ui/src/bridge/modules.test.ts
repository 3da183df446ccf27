// The backend command list and the grouping of the terminal wrappers and event names into their modules.
import { describe, expect, it } from "vitest";
import { COMMANDS } from "./commandNames";
import * as events from "./events";
import * as local from "./local_terminal";
import * as ssh from "./ssh";

describe("backend command list", () => {
  it("holds 152 distinct names in name order, the 12 main-thread commands marked sync", () => {
    const names = COMMANDS.map((c) => c.name);
    expect(new Set(names).size).toBe(152);
    expect(names).toStrictEqual([...names].sort());
    const sync = COMMANDS.filter((c) => c.kind === "sync").map((c) => c.name);
    expect(sync).toStrictEqual([
      "build_info",
      "health_check",
      "local_pty_close",
      "local_pty_list",
      "local_pty_open",
      "local_pty_resize",
      "local_pty_write",
      "sessions_list",
      "ssh_accept_host_key",
      "ssh_reject_host_key",
      "ssh_resize",
      "ssh_write",
    ]);
    for (const c of COMMANDS) expect(c.name).toMatch(/^[a-z][a-z_]{7,32}$/);
  });
});

function exportsOf(module: Record<string, unknown>) {
  const functions = Object.keys(module).filter((name) => typeof module[name] === "function").sort();
  const texts = Object.fromEntries(Object.entries(module).filter(([, value]) => typeof value === "string"));
  return { functions, texts };
}

describe("terminal modules", () => {
  const modules = [
    {
      name: "ssh",
      module: ssh,
      wrappers: [
        "sshConnect", "sshWrite", "sshResize", "sshDisconnect", "sshAcceptHostKey", "sshRejectHostKey",
        "sessionsList", "keysList", "keysCreate", "keysImport", "keysRename", "keysDelete", "keysPublicKey",
        "knownHostsList", "knownHostsRemove",
      ],
      events: {
        SSH_DATA_EVENT: "ssh:data",
        SSH_STATUS_EVENT: "ssh:status",
        SSH_ERROR_EVENT: "ssh:error",
        SSH_HOST_KEY_EVENT: "ssh:host-key",
        SSH_REMOVED_EVENT: "ssh:removed",
      },
    },
    {
      name: "local terminal",
      module: local,
      wrappers: ["localPtyOpen", "localPtyWrite", "localPtyResize", "localPtyClose", "localPtyList"],
      events: {
        LOCAL_DATA_EVENT: "local:data",
        LOCAL_STATUS_EVENT: "local:status",
        LOCAL_ERROR_EVENT: "local:error",
        LOCAL_REMOVED_EVENT: "local:removed",
      },
    },
    {
      name: "other events",
      module: events,
      wrappers: [],
      events: {
        AI_STREAM_EVENT: "ai:stream",
        AI_ERROR_EVENT: "ai:error",
        AI_AGENT_RUN_EVENT: "ai:agent-run",
        DEPLOY_RUN_UPDATE_EVENT: "deploy:run:update",
        DEPLOY_RUN_OUTPUT_EVENT: "deploy:run:output",
      },
    },
  ];

  for (const m of modules) {
    it(`${m.name} exports exactly its wrappers and event names`, () => {
      const { functions, texts } = exportsOf(m.module as Record<string, unknown>);
      expect(functions).toStrictEqual([...m.wrappers].sort());
      expect(texts).toStrictEqual(m.events);
    });
  }
});
