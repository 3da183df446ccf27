// Which error the toolbar shows on a tab of a host: errors stay with the host they concern.
import { describe, expect, it } from "vitest";
import { type ScopedError, scopedError, toolbarError } from "./scoped_error";

const timeout = scopedError("The remote host did not respond in time.", "silent", null);
const dropped = scopedError("Connection lost.", "web", "ssh-1");
const local = scopedError("Local terminals require the desktop bridge.");

describe("toolbar error line", () => {
  it.each<[string, string | null, ScopedError | null, ScopedError | null, string | null]>([
    ["another host's connect error stays off this tab", "web", timeout, null, null],
    ["it shows on a tab of its host", "silent", timeout, null, timeout.message],
    ["the last error of this host shows when the connect error is another's", "web", timeout, dropped, dropped.message],
    ["the connect error comes before the last error", "web", scopedError("Authentication failed.", "web"), dropped, "Authentication failed."],
    ["an error of no host shows on any tab", "web", local, dropped, local.message],
    ["an error of no host shows on a local tab", null, null, scopedError("The SSH command failed."), "The SSH command failed."],
    ["a host's error stays off a local tab", null, timeout, dropped, null],
    ["nothing to show", "web", null, null, null],
  ])("%s", (_name, hostId, connectError, lastError, shown) => {
    expect(toolbarError(hostId, connectError, lastError)).toBe(shown);
  });
});
