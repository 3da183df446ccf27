// The question as sent: which terminal context goes with it and which keys the request carries.
import { afterEach, describe, expect, it } from "vitest";
import { AI_PANEL_START, type AiPanelFields } from "../stores/ai_panel_store";
import { emptyPane, newTab } from "../tabs/tab_model";
import { aiSettings } from "../test/ai_fixtures";
import { savedHost } from "../test/saved_host";
import { type CapturedTerminal, registerTerminal } from "../terminal/capture_registry";
import { buildChatRequest, captureFor, previewRequest } from "./chat_request";

const unregister: (() => void)[] = [];
afterEach(() => {
  for (const stop of unregister.splice(0)) stop();
});

function terminal(lines: string[], selection: string | null = null): void {
  const widget: CapturedTerminal = { kind: "local", selection: () => selection, screenLines: () => lines };
  unregister.push(registerTerminal("s-1", widget));
}

const settings = aiSettings();

const REQUEST_KEYS = [
  "mode",
  "userMessage",
  "host",
  "session",
  "selection",
  "recentOutput",
  "provider",
  "model",
  "generateKind",
  "analyzeKind",
  "compareKind",
  "compareTargets",
  "expandGroupId",
  "expandTag",
  "conversationId",
  "planFollowUp",
  "executedCommand",
  "includeHostNotes",
  "stream",
  "clientRunId",
  "deployProfileId",
].sort();

const tab = newTab("local", "Local shell", emptyPane("p-1", "local", { sessionId: "s-1" }));

describe("terminal capture", () => {
  it("prefers the pinned selection, then the live selection, then the scrollback", () => {
    terminal(["$ uptime", " 10:00 up 3 days"], "live text");
    const output = "$ uptime\n 10:00 up 3 days";
    expect(captureFor("s-1", "  pinned text \n")).toEqual({
      selection: { source: "selection", text: "pinned text" },
      recentOutput: output,
    });
    // A blank pin does not count: the terminal's own selection goes instead.
    expect(captureFor("s-1", "   ")).toEqual({ selection: { source: "selection", text: "live text" }, recentOutput: output });
    unregister.splice(0).forEach((stop) => stop());

    terminal(["$ uptime", " 10:00 up 3 days"], "   ");
    expect(captureFor("s-1", null)).toEqual({ selection: { source: "scrollback", text: output }, recentOutput: output });
  });

  it("reads only the last 120 lines of a long buffer", () => {
    terminal(Array.from({ length: 500 }, (_, index) => `line ${index}`));
    const output = captureFor("s-1", null).recentOutput!.split("\n");
    expect(output).toHaveLength(120);
    expect(output[0]).toBe("line 380");
    expect(output.at(-1)).toBe("line 499");
  });

  it("has nothing for an empty terminal, an unknown session or no session", () => {
    terminal(["", "   "]);
    const nothing = { selection: null, recentOutput: null };
    expect(captureFor("s-1", null)).toEqual(nothing);
    expect(captureFor("s-2", null)).toEqual(nothing);
    expect(captureFor(null, null)).toEqual(nothing);
  });
});

describe("chat request", () => {
  const base = {
    userMessage: "why?",
    tab,
    host: savedHost({ tags: ["prod"] }),
    sessionId: "s-1",
    capture: { selection: null, recentOutput: null },
    settings,
    generateKind: "regex",
    analyzeKind: "log_analyzer",
    compareKind: "disk",
    compareHost: savedHost({ id: "host_2", label: "db" }),
    expandGroupId: "g-1",
    expandTag: "  web  ",
  };

  it("writes every key in every mode and never a workspace id", () => {
    for (const mode of ["ask", "generate", "analyze", "compare", "mcp"] as const) {
      const request = buildChatRequest({ ...base, mode });
      expect(Object.keys(request).sort()).toEqual(REQUEST_KEYS);
      expect(JSON.stringify(request)).not.toContain("workspaceId");
    }
  });

  it("sends each sub-kind, Host B and the expansion only with its own mode", () => {
    const pick = (mode: "ask" | "generate" | "analyze" | "compare") => {
      const { generateKind, analyzeKind, compareKind, compareTargets, expandGroupId, expandTag } = buildChatRequest({
        ...base,
        mode,
      });
      return { generateKind, analyzeKind, compareKind, targets: compareTargets.map((host) => host.label), expandGroupId, expandTag };
    };
    const none = { generateKind: null, analyzeKind: null, compareKind: null, targets: [], expandGroupId: null, expandTag: null };
    expect(pick("ask")).toEqual(none);
    expect(pick("generate")).toEqual({ ...none, generateKind: "regex" });
    expect(pick("analyze")).toEqual({ ...none, analyzeKind: "log_analyzer" });
    expect(pick("compare")).toEqual({ ...none, compareKind: "disk", targets: ["db"], expandGroupId: "g-1", expandTag: "web" });
    expect(buildChatRequest({ ...base, mode: "compare", expandTag: "   " }).expandTag).toBeNull();
  });

  it("describes the host and session, and leaves the session out without a tab", () => {
    const request = buildChatRequest({ ...base, mode: "ask" });
    expect(request.host).toEqual({
      hostId: "host_1",
      label: "host_1",
      address: "127.0.0.1",
      port: 22,
      username: "ops",
      tags: ["prod"],
      authMethod: "password",
    });
    expect(request.session).toEqual({ sessionId: "s-1", kind: "local", title: "Local shell" });
    expect(request).toMatchObject({ provider: "echo", model: "echo-1", includeHostNotes: true, stream: false });
    expect(buildChatRequest({ ...base, mode: "ask", tab: null }).session).toBeNull();
    expect(buildChatRequest({ ...base, mode: "ask", settings: null })).toMatchObject({
      provider: null,
      model: null,
      includeHostNotes: null,
    });
  });
});

describe("preview request", () => {
  const panel = (fields: Partial<AiPanelFields>): AiPanelFields => ({ ...AI_PANEL_START, settings, ...fields });
  const context = { tab, host: savedHost(), sessionId: "s-1", compareHost: null };

  it("uses the live context, not the pin, and carries no conversation, expansion or run", () => {
    terminal(["$ df -h", "/dev/sda1 91%"], null);
    const state = panel({
      mode: "compare",
      draft: "  check disks ",
      pinnedSelection: "pinned",
      conversationId: "c-1",
      compareExpandGroupId: "g-1",
      compareExpandTag: "web",
    });
    const request = previewRequest(state, { ...context, compareHost: savedHost({ id: "host_2", label: "db" }) });
    expect(Object.keys(request).sort()).toEqual(REQUEST_KEYS);
    expect(request).toMatchObject({
      userMessage: "check disks",
      selection: { source: "scrollback", text: "$ df -h\n/dev/sda1 91%" },
      compareKind: "servers",
      conversationId: null,
      expandGroupId: null,
      expandTag: null,
      planFollowUp: null,
      clientRunId: null,
      deployProfileId: null,
      stream: false,
    });
    expect(request.compareTargets.map((host) => host.label)).toEqual(["db"]);
  });

  it("asks the mode's default prompt for a blank draft, with the generator kind the composer shows", () => {
    const request = previewRequest(panel({ mode: "generate", generateKind: "quick_command", draft: "  " }), context);
    expect(request.generateKind).toBe("translate");
    expect(request.userMessage).toBe("Translate this command between Bash and PowerShell.");
  });
});
