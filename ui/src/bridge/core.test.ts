// The command error conversion, invoke and subscribe against a fake shell bridge.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake_bridge";
import { AppCommandError, invoke, isDesktopShell, subscribe, toAppCommandError } from "./core";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("toAppCommandError", () => {
  const cases: { name: string; rejection: unknown; message: string; code: string }[] = [
    {
      name: "backend error record",
      rejection: { code: "DATABASE", message: "The local database operation failed. Please try again." },
      message: "The local database operation failed. Please try again.",
      code: "DATABASE",
    },
    { name: "message that is not a text", rejection: { message: 42, code: "CONFLICT" }, message: "The desktop command failed.", code: "CONFLICT" },
    { name: "code without message", rejection: { code: "VALIDATION" }, message: "The desktop command failed.", code: "UNKNOWN" },
    { name: "plain text", rejection: "Command Hosts_list not found", message: "Command Hosts_list not found", code: "UNKNOWN" },
    { name: "message without code", rejection: { message: "Host was not found." }, message: "Host was not found.", code: "UNKNOWN" },
    { name: "code that is not a text", rejection: { message: "Denied.", code: 403 }, message: "Denied.", code: "UNKNOWN" },
    { name: "null message key", rejection: { message: null, code: "SETUP" }, message: "The desktop command failed.", code: "SETUP" },
    { name: "empty text", rejection: "", message: "", code: "UNKNOWN" },
    { name: "no value", rejection: undefined, message: "The desktop command failed.", code: "UNKNOWN" },
    { name: "null", rejection: null, message: "The desktop command failed.", code: "UNKNOWN" },
    { name: "number", rejection: 7, message: "The desktop command failed.", code: "UNKNOWN" },
    { name: "array", rejection: ["message"], message: "The desktop command failed.", code: "UNKNOWN" },
    { name: "platform error", rejection: new TypeError("bridge gone"), message: "bridge gone", code: "UNKNOWN" },
  ];

  for (const c of cases) {
    it(c.name, () => {
      const error = toAppCommandError(c.rejection);
      expect(error).toBeInstanceOf(AppCommandError);
      expect(error).toBeInstanceOf(Error);
      expect(error.name).toBe("AppCommandError");
      expect(error.message).toBe(c.message);
      expect(error.code).toBe(c.code);
    });
  }
});

describe("invoke inside the shell", () => {
  it("sends the name with an empty object when no arguments are given and returns the result unchanged", async () => {
    const result = { version: "1.2.0", desktopShell: true, nested: [1, null] };
    const fake = installFakeBridge(() => Promise.resolve(result));
    expect(isDesktopShell()).toBe(true);
    await expect(invoke("build_info")).resolves.toBe(result);
    expect(fake.calls).toStrictEqual([{ command: "build_info", args: {} }]);
  });

  it("turns every rejection into an AppCommandError", async () => {
    const rejections: [unknown, string, string][] = [
      [{ code: "NOT_FOUND", message: "Host was not found." }, "Host was not found.", "NOT_FOUND"],
      ["invalid args `input` for command `settings_update`: command settings_update missing required key input",
        "invalid args `input` for command `settings_update`: command settings_update missing required key input", "UNKNOWN"],
      [{ code: "VALIDATION" }, "The desktop command failed.", "UNKNOWN"],
    ];
    for (const [rejection, message, code] of rejections) {
      installFakeBridge(() => Promise.reject(rejection));
      const failure = await invoke("hosts_list").catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(AppCommandError);
      expect(failure).toMatchObject({ message, code });
    }
  });

  it("turns a bridge that throws while called into an AppCommandError", async () => {
    const fake = installFakeBridge();
    fake.bridge.invoke = () => {
      throw "Command x not found";
    };
    await expect(invoke("hosts_list")).rejects.toMatchObject({ name: "AppCommandError", message: "Command x not found", code: "UNKNOWN" });
  });
});

describe("subscribe inside the shell", () => {
  it("hands each payload alone to the handler until unsubscribed", async () => {
    const fake = installFakeBridge();
    const received: unknown[] = [];
    const unsubscribe = await subscribe("ssh:data", (payload) => received.push(payload));
    fake.emit("ssh:data", { sessionId: "s1", data: "aGk=" });
    fake.emit("ssh:status", { sessionId: "s1", status: "connected" });
    fake.emit("ssh:data", { sessionId: "s1", data: "Lg==" });
    expect(received).toStrictEqual([
      { sessionId: "s1", data: "aGk=" },
      { sessionId: "s1", data: "Lg==" },
    ]);

    unsubscribe();
    unsubscribe();
    fake.emit("ssh:data", { sessionId: "s1", data: "late" });
    expect(received).toHaveLength(2);
    expect(fake.bridge.unlisten).toHaveBeenCalledTimes(1);
    expect(fake.bridge.unlisten).toHaveBeenCalledWith("ssh:data", 1);
  });

  it("keeps several subscriptions of one event apart", async () => {
    const fake = installFakeBridge();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await subscribe("ai:stream", (payload) => first.push(payload));
    await subscribe("ai:stream", (payload) => second.push(payload));
    stopFirst();
    fake.emit("ai:stream", "chunk");
    expect(first).toStrictEqual([]);
    expect(second).toStrictEqual(["chunk"]);
  });

  it("fails with an AppCommandError when the shell refuses the listener", async () => {
    const fake = installFakeBridge();
    fake.bridge.listen = () => Promise.reject("event.listen not allowed by the permissions of window \"main\"");
    await expect(subscribe("ssh:data", () => {})).rejects.toMatchObject({
      name: "AppCommandError",
      message: "event.listen not allowed by the permissions of window \"main\"",
      code: "UNKNOWN",
    });
  });
});
