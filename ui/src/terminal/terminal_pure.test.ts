// The terminal's pure rules: recent output for the AI features, the connect steps, link clicks
// and the context menu's drafts.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake_bridge";
import { insertCommand, recentOutputOf } from "./capture_registry";
import { type ConnectProgress, progressTarget, stepStates } from "./connect_steps";
import { selectionDraft } from "./selection_menu";
import { decodeBase64 } from "./terminal_text";
import { openWebLink } from "./web_links";

describe("recent output", () => {
  it("takes the oldest of the last 120 lines while the total stays within 12,000 characters", () => {
    const lines = Array.from({ length: 150 }, (_, index) => String(index % 10).repeat(200));
    const output = recentOutputOf(lines)!;
    const taken = output.split("\n");
    expect(taken).toHaveLength(59);
    expect(taken[0]).toBe(lines[30]);
  });

  it("drops trailing blanks of each line and of the whole, and answers null when empty", () => {
    expect(recentOutputOf(["$ ls   ", "a  b  ", "", "   "])).toBe("$ ls\na  b");
    expect(recentOutputOf(["", "  "])).toBeNull();
  });
});

describe("inserting a command at the prompt", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("writes the trimmed command without a line ending, and refuses one holding a control byte", async () => {
    const fake = installFakeBridge();
    await insertCommand("s-1", "local", "  ls -la \n");
    expect(fake.calls).toEqual([{ command: "local_pty_write", args: { sessionId: "s-1", data: "ls -la" } }]);
    for (const command of ["ls\rrm -rf ~", "ls\tx", "ls \u001b[A", "ls\u007f"]) {
      await expect(insertCommand("s-1", "ssh", command)).rejects.toThrow("The command holds a control character and was not inserted.");
    }
    expect(fake.calls).toHaveLength(1);
  });
});

describe("connect steps", () => {
  const progress = (fields: Partial<ConnectProgress>): ConnectProgress => ({
    hostLabel: "web-01",
    address: "127.0.0.1",
    port: 2222,
    username: "deploy",
    status: "connecting",
    error: null,
    ...fields,
  });
  const states = (fields: Partial<ConnectProgress>, awaiting = false) => Object.values(stepStates(progress(fields), awaiting));

  it.each<[string, Partial<ConnectProgress>, boolean, string[]]>([
    ["connecting", {}, false, ["current", "pending", "pending", "pending"]],
    ["waiting for trust", {}, true, ["done", "current", "pending", "pending"]],
    ["authenticating", { status: "authenticating" }, false, ["done", "done", "current", "pending"]],
    ["opening the terminal", { status: "opening_pty" }, false, ["done", "done", "done", "current"]],
    ["connected", { status: "connected" }, false, ["done", "done", "done", "done"]],
    ["failed while authenticating", { status: "authenticating", error: "Authentication failed." }, false, ["done", "done", "error", "pending"]],
    ["failed while connecting", { status: "failed", error: "Connection failed." }, false, ["error", "pending", "pending", "pending"]],
  ])("%s", (_name, fields, awaiting, expected) => {
    expect(states(fields, awaiting)).toEqual(expected);
  });

  it("names the target by user, address and port, or by label", () => {
    expect(progressTarget(progress({}), true)).toBe("deploy@127.0.0.1:2222 — waiting for you to trust the host key.");
    expect(progressTarget(progress({ address: null, username: null }), false)).toBe("web-01");
    expect(progressTarget(progress({ address: null, hostLabel: null }), false)).toBe("deploy@remote host");
  });
});

describe("terminal links", () => {
  it("opens only http and https addresses, through window.open", () => {
    const open = vi.fn();
    for (const uri of ["https://example.org/a", "http://127.0.0.1:8080", "file:///etc/passwd", "javascript:alert(1)", "ftp://x"]) {
      openWebLink(new Event("click") as MouseEvent, uri, open);
    }
    expect(open.mock.calls).toEqual([["https://example.org/a"], ["http://127.0.0.1:8080"]]);
  });
});

describe("selection drafts", () => {
  it("fences the trimmed selection for the AI panel", () => {
    expect(selectionDraft("ask", "  error: disk full \n")).toEqual({
      mode: "ask",
      draft: "Help me with this terminal selection:\n\n```\nerror: disk full\n```",
    });
    expect(selectionDraft("fix", "x").mode).toBe("fix");
    expect(selectionDraft("run", "x").draft.endsWith("Put the command in a fenced bash block.")).toBe(true);
  });
});

describe("output decoding", () => {
  it("gives the raw bytes of padded Base64 for every length and byte value", () => {
    for (let length = 0; length <= 70; length++) {
      const raw = Uint8Array.from({ length }, (_, index) => (index * 97 + length * 31) % 256);
      const encoded = Buffer.from(raw).toString("base64");
      expect(Array.from(decodeBase64(encoded)), `length ${length}`).toEqual(Array.from(raw));
    }
    const every = Uint8Array.from({ length: 256 }, (_, index) => index);
    expect(decodeBase64(Buffer.from(every).toString("base64"))).toEqual(every);
  });

  it("stops at the first group that is not Base64", () => {
    expect(Array.from(decodeBase64("YWJj*GVm"))).toEqual([97, 98, 99]);
    expect(Array.from(decodeBase64("YWJjZ\u0141=="))).toEqual([97, 98, 99]);
    expect(decodeBase64("")).toHaveLength(0);
  });
});
