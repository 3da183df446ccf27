// The AI panel store against a fake bridge: which run's replies and streamed text still count,
// stopping, plan decisions and their follow-ups, the quick command and the proposals.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatRequest, ChatResponse, PlanCard } from "../bridge";
import { emptyPane, newTab } from "../tabs/tab_model";
import { registerTerminal } from "../terminal/capture_registry";
import { aiSettings, mcpCard, planCard } from "../test/ai_fixtures";
import { type FakeBridge, installFakeBridge } from "../test/fake_bridge";
import { savedHost } from "../test/saved_host";
import { AI_PANEL_START, type AiMode, type SendContext, type SendInput, aiPanelStore } from "./ai_panel_store";
import { noticeStore } from "./notice_store";
import { snippetStore } from "./snippet_store";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const answer = (fields: Partial<ChatResponse> = {}): ChatResponse => ({
  runId: "run-x",
  conversationId: "conv-1",
  assistantText: "Done.",
  plans: [],
  provider: "echo",
  model: "echo-1",
  memoryProposals: [],
  snippetProposal: null,
  ...fields,
});

const tab = newTab("local", "Local shell", emptyPane("p-1", "local", { sessionId: "0123456789abcdef" }));
const context: SendContext = { tab, host: null, sessionId: "0123456789abcdef" };

// What the fake bridge answers: ai_chat_send waits on the test unless a reply is given.
let chatReplies: Deferred<ChatResponse>[];
let answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>;
let fake: FakeBridge;
let screen: string[];
let unregister: () => void;

const state = () => aiPanelStore.getState();
const calls = (command: string) => fake.calls.filter((call) => call.command === command).map((call) => call.args);
const sentRequests = () => calls("ai_chat_send").map((args) => args.request as ChatRequest);

beforeEach(() => {
  chatReplies = [];
  answers = {};
  screen = ["$ "];
  fake = installFakeBridge((command, args) => {
    if (answers[command]) return answers[command](args);
    if (command === "ai_chat_send") {
      const reply = deferred<ChatResponse>();
      chatReplies.push(reply);
      return reply.promise;
    }
    if (command === "ai_runs_list") return Promise.resolve([]);
    return Promise.resolve(null);
  });
  unregister = registerTerminal("0123456789abcdef", { kind: "local", selection: () => null, screenLines: () => screen });
  aiPanelStore.setState({ ...AI_PANEL_START, settings: aiSettings() });
});

afterEach(() => {
  unregister();
  vi.useRealTimers();
});

async function send(text = "why is the disk full?", fields: Partial<SendInput> = {}) {
  const done = state().sendMessage({ ...context, userMessage: text, ...fields });
  await Promise.resolve();
  return done;
}

describe("the followed run", () => {
  it("takes streamed text of its own run only, and stopping keeps it and drops the late answer", async () => {
    aiPanelStore.setState({ pinnedSelection: "df: 100%" });
    const done = send();
    const [request] = sentRequests();
    expect(request).toMatchObject({ stream: true, selection: { source: "selection", text: "df: 100%" } });
    const runId = request.clientRunId!;
    expect(state()).toMatchObject({ busy: true, activeRunId: runId, activeRunStatus: "running", pinnedSelection: null });

    state().appendStreamDelta({ runId, delta: "The disk " });
    state().appendStreamDelta({ runId: "older-run", delta: "ignored" });
    state().appendStreamDelta({ runId, delta: "is full" });
    const replyId = state().streamingMessageId;
    const streamed = () => state().messages.find((message) => message.id === replyId)?.content;
    expect(streamed()).toBe("The disk is full");

    await state().cancelRun();
    expect(calls("ai_chat_cancel")).toEqual([{ runId }]);
    expect(state()).toMatchObject({ busy: false, activeRunId: null, activeRunStatus: "cancelled", error: null });
    state().appendStreamDelta({ runId, delta: " later" });
    chatReplies[0].resolve(answer({ assistantText: "The final answer" }));
    await done;
    expect(streamed()).toBe("The disk is full");
    expect(state()).toMatchObject({ activeRunStatus: "cancelled", conversationId: null, error: null });
  });

  it("merges the answer into the placeholder and continues its conversation", async () => {
    aiPanelStore.setState({ planFollowUpCount: 3, draft: "why is the disk full?" });
    const done = send();
    const runId = sentRequests()[0].clientRunId!;
    state().appendStreamDelta({ runId, delta: "partial" });
    chatReplies[0].resolve(answer({ assistantText: "Check /var/log.", plans: [planCard()] }));
    await done;
    expect(state().messages.map((message) => [message.role, message.content])).toEqual([
      ["user", "why is the disk full?"],
      ["assistant", "Check /var/log."],
    ]);
    expect(state()).toMatchObject({
      busy: false,
      activeRunStatus: "completed",
      conversationId: "conv-1",
      workspaceConversationIds: ["conv-1"],
      timelineRefreshKey: 1,
      planFollowUpCount: 0,
      draft: "",
    });
    expect(state().pendingPlans.map((plan) => plan.id)).toEqual(["plan-1"]);

    const next = send("and now?");
    expect(sentRequests()[1].conversationId).toBe("conv-1");
    chatReplies[1].resolve(answer());
    await next;
    expect(state().workspaceConversationIds).toEqual(["conv-1"]);
  });

  const endings: [string, string, "cancelled" | "failed"][] = [
    ["a failure naming the stop", "Run stopped by user", "cancelled"],
    ["a capitalised stop", "Stopped", "cancelled"],
    ["any other failure", "Provider answered 500", "failed"],
  ];
  it.each(endings)("reports %s (from the reply or from ai:error) as the run's end", async (_name, message, status) => {
    const done = send();
    chatReplies[0].reject({ code: "PROVIDER", message });
    await done;
    expect(state()).toMatchObject({ busy: false, activeRunId: null, activeRunStatus: status, error: message });

    const again = send();
    const runId = sentRequests()[1].clientRunId!;
    state().handleRunError({ runId: "another-run", message: "ignored" });
    expect(state().busy).toBe(true);
    state().handleRunError({ runId, message });
    expect(state()).toMatchObject({ busy: false, activeRunId: null, activeRunStatus: status, error: message });
    chatReplies[1].reject({ code: "PROVIDER", message: "late" });
    await again;
    expect(state().error).toBe(message);
  });

  it("refuses before sending when AI is off or the comparison has no second host", async () => {
    const cases: [string, () => void, Partial<SendInput>, string][] = [
      ["off", () => aiPanelStore.setState({ settings: aiSettings({ enabled: false }) }), {}, "Enable Harbrek AI in Settings before sending messages."],
      ["no Host B", () => aiPanelStore.setState({ mode: "compare", compareExpandTag: "  " }), {}, "Select Host B or expand a group/tag for comparison."],
      [
        "the same host",
        () => aiPanelStore.setState({ mode: "compare" }),
        { host: savedHost(), compareHost: savedHost() },
        "Choose a different host for comparison.",
      ],
    ];
    for (const [name, arrange, fields, error] of cases) {
      aiPanelStore.setState({ ...AI_PANEL_START, settings: aiSettings() });
      arrange();
      await send("compare them", fields);
      expect({ name, error: state().error, messages: state().messages.length }).toEqual({ name, error, messages: 0 });
    }
    expect(sentRequests()).toEqual([]);
  });
});

describe("plan decisions", () => {
  const decide = (card: PlanCard, outcome: "approved" | "edited" | "rejected", text?: string) =>
    state().handlePlanDecision(card, outcome, text, context);

  function withCard(card: PlanCard, mode: AiMode = "ask") {
    aiPanelStore.setState({
      mode,
      conversationId: "conv-1",
      messages: [{ id: "m-1", role: "assistant", content: "Try this.", plans: [card] }],
      pendingPlans: [card],
    });
  }
  const cardState = () => state().messages[0].plans![0];

  it("refuses a destructive command before recording anything", async () => {
    const cases: [PlanCard, string][] = [
      [planCard(), "rm -rf /tmp/x"],
      [planCard({}, { risk: "destructive", command: "ls /tmp" }), "ls /tmp"],
    ];
    for (const [card, text] of cases) {
      withCard(card);
      await decide(card, "edited", text);
      expect(state().error).toBe("Destructive commands cannot be auto-run. Copy and run manually if intended.");
      expect(cardState().decision).toBeUndefined();
      expect(state().planActionBusyId).toBeNull();
    }
    expect(fake.calls.map((call) => call.command)).not.toContain("ai_plan_approve");
  });

  it("records an MCP edit that is not JSON, then refuses it and leaves the card undecided", async () => {
    const card = mcpCard();
    withCard(card, "mcp");
    await decide(card, "edited", "{bad");
    expect(calls("ai_plan_approve")).toEqual([
      { decision: { planId: "plan-1", outcome: "edited", command: "{bad", runId: "run-1", conversationId: "c-1" } },
    ]);
    expect(state()).toMatchObject({ error: "MCP arguments must be valid JSON.", planActionBusyId: null });
    expect(cardState().decision).toBeUndefined();
    expect(state().pendingPlans).toHaveLength(1);
    expect(calls("ai_mcp_plan_execute")).toEqual([]);
  });

  it("calls an approved MCP tool and sends its output back in the mcp workflow", async () => {
    answers.ai_mcp_plan_execute = () => Promise.resolve({ ok: true, output: "Echo: hi", redacted: false });
    const card = mcpCard();
    withCard(card, "mcp");
    const done = decide(card, "approved", ' {"message":"hi"} ');
    await vi.waitFor(() => expect(chatReplies).toHaveLength(1));
    expect(calls("ai_mcp_plan_execute")).toEqual([
      { input: { planId: "plan-1", serverId: "srv-1", toolName: "echo", argumentsJson: '{"message":"hi"}' } },
    ]);
    expect(cardState()).toMatchObject({ decision: "approved", resolvedCommand: '{"message":"hi"}' });
    expect(state().pendingPlans).toEqual([]);
    const [request] = sentRequests();
    expect(request).toMatchObject({ mode: "mcp", planFollowUp: true, executedCommand: "echo", conversationId: "conv-1" });
    expect(request.userMessage).toContain("MCP tool `echo` completed.");
    chatReplies[0].resolve(answer({ plans: [planCard({ id: "p-2" }), planCard({ id: "p-3" })] }));
    await done;
    expect(state().pendingPlans.map((plan) => plan.id)).toEqual(["p-2", "p-3"]);
  });

  it("runs an approved command with one line break and sends its settled output back, first card only", async () => {
    vi.useFakeTimers();
    answers.ai_plan_execute = () => {
      // The echo at once, the output a little later, in two parts.
      screen = ["$ ls /tmp"];
      setTimeout(() => (screen = ["$ ls /tmp", "file-a"]), 400);
      setTimeout(() => (screen = ["$ ls /tmp", "file-a", "file-b", "$ "]), 900);
      return Promise.resolve(null);
    };
    const card = planCard();
    withCard(card);
    const done = decide(card, "approved", "ls /tmp");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls("ai_plan_execute")).toEqual([
      { planId: "plan-1", sessionId: "0123456789abcdef", sessionKind: "local", command: "ls /tmp\n", runId: "run-1" },
    ]);
    expect(cardState()).toMatchObject({ decision: "approved", resolvedCommand: "ls /tmp" });
    expect(state()).toMatchObject({ planActionBusyId: null, busy: false, planFollowUpCount: 1, timelineRefreshKey: 1 });
    expect(state().messages.at(-1)).toMatchObject({ content: "Waiting for command output to finish…", planFollowUp: true });

    // Still settling 900 ms after the last change.
    await vi.advanceTimersByTimeAsync(1500);
    expect(sentRequests()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    const [request] = sentRequests();
    // The prompt line was there before, so the new output starts with the rest of it: the command.
    expect(request.userMessage).toContain("Terminal output:\n```\nls /tmp\nfile-a\nfile-b\n$\n```");
    expect(request).toMatchObject({
      mode: "ask",
      planFollowUp: true,
      executedCommand: "ls /tmp",
      conversationId: "conv-1",
      selection: { source: "command_output", text: "ls /tmp\nfile-a\nfile-b\n$" },
      session: { sessionId: "0123456789abcdef" },
    });
    expect(state().messages.find((message) => message.planFollowUp)).toMatchObject({
      content: "Command finished — analyzing output…",
      commandOutput: "ls /tmp\nfile-a\nfile-b\n$",
    });

    chatReplies[0].resolve(answer({ plans: ["p-2", "p-3", "p-4"].map((id) => planCard({ id })) }));
    await done;
    expect(state().pendingPlans.map((plan) => plan.id)).toEqual(["p-2"]);
    expect(state().messages.at(-1)?.plans?.map((plan) => plan.id)).toEqual(["p-2"]);
  });

  it("waits longer when the terminal first shows only the command's echo", async () => {
    vi.useFakeTimers();
    answers.ai_plan_execute = () => {
      screen = ["$ ls /tmp"];
      setTimeout(() => (screen = ["$ ls /tmp", "file-a", "$ "]), 2500);
      return Promise.resolve(null);
    };
    const card = planCard();
    withCard(card);
    void decide(card, "approved", "ls /tmp");
    await vi.advanceTimersByTimeAsync(2400);
    expect(sentRequests()).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sentRequests()[0].selection?.text).toBe("ls /tmp\nfile-a\n$");
  });

  const quiet: [string, PlanCard, AiMode, number][] = [
    ["in plan mode", planCard(), "plan", 0],
    ["after a runbook step", planCard({ planKind: "runbook" }), "ask", 0],
    ["after five follow-ups", planCard(), "fix", 5],
  ];
  it.each(quiet)("runs the command but sends no follow-up %s", async (_name, card, mode, count) => {
    vi.useFakeTimers();
    withCard(card, mode);
    aiPanelStore.setState({ planFollowUpCount: count });
    await decide(card, "approved", "ls /tmp");
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls("ai_plan_execute")).toHaveLength(1);
    expect(cardState().decision).toBe("approved");
    expect(state()).toMatchObject({ planActionBusyId: null, planFollowUpCount: count });
    expect(sentRequests()).toEqual([]);
  });

  it("removes a rejected standalone card from the thread", async () => {
    const card = planCard({ id: "runbook-step" });
    aiPanelStore.setState({ pendingPlans: [card] });
    await decide(card, "rejected", "ls /tmp");
    expect(calls("ai_plan_approve")[0]).toMatchObject({ decision: { outcome: "rejected" } });
    expect(state().pendingPlans).toEqual([]);
    expect(calls("ai_plan_execute")).toEqual([]);
  });
});

describe("quick command", () => {
  const generate = (text: string) => state().generateQuickCommand({ ...context, userMessage: text });

  it("asks for one generated command without the pinned selection or a conversation", async () => {
    answers.ai_chat_send = () =>
      Promise.resolve(answer({ assistantText: "Here is the command:\n```bash\n# list files\n`ls -la`\n```" }));
    aiPanelStore.setState({ pinnedSelection: "pinned", conversationId: "conv-1" });
    screen = ["$ pwd", "/home/ops"];
    await expect(generate("  list files  ")).resolves.toBe("ls -la");
    expect(sentRequests()[0]).toMatchObject({
      mode: "generate",
      userMessage: "list files",
      generateKind: "quick_command",
      stream: false,
      conversationId: null,
      clientRunId: null,
      selection: { source: "scrollback", text: "$ pwd\n/home/ops" },
    });
  });

  it("rejects with the user's message", async () => {
    await expect(generate("   ")).rejects.toThrow("Enter a command description.");
    answers.ai_chat_send = () => Promise.reject({ code: "PROVIDER", message: "HTTP 429 Too Many Requests" });
    await expect(generate("list files")).rejects.toThrow("HTTP 429 Too Many Requests");
    answers.ai_chat_send = () => Promise.resolve(answer({ assistantText: "  " }));
    await expect(generate("list files")).rejects.toThrow("Could not extract a command from the AI response.");
    aiPanelStore.setState({ settings: aiSettings({ enabled: false }) });
    await expect(generate("list files")).rejects.toThrow("Enable Harbrek AI in Settings before using quick command.");
  });
});

describe("panel operations", () => {
  it("opens from the terminal menu in a new mode: a new conversation, no stale error, the selection pinned", async () => {
    aiPanelStore.setState({ mode: "ask", conversationId: "conv-1", planFollowUpCount: 2, error: "Provider answered 500" });
    state().openWithDraft("fix", "Suggest a safe fix for this issue. Propose commands in fenced code blocks.", "  disk full \n");
    expect(state()).toMatchObject({
      panelOpen: true,
      mode: "fix",
      draft: "Suggest a safe fix for this issue. Propose commands in fenced code blocks.",
      pinnedSelection: "disk full",
      conversationId: null,
      planFollowUpCount: 0,
      error: null,
    });
    const done = send("why?");
    expect(sentRequests()[0]).toMatchObject({ mode: "fix", conversationId: null, selection: { text: "disk full" } });
    chatReplies[0].resolve(answer());
    await done;
  });

  it("opens from the terminal menu in the same mode: the conversation goes on", async () => {
    aiPanelStore.setState({ mode: "ask", conversationId: "conv-1", planFollowUpCount: 2, error: "Provider answered 500" });
    state().openWithDraft("ask", "I selected this from the terminal output:", "web-2");
    expect(state()).toMatchObject({ mode: "ask", conversationId: "conv-1", pinnedSelection: "web-2", error: null });
    const done = send("which one?");
    expect(sentRequests()[0]).toMatchObject({ conversationId: "conv-1", selection: { text: "web-2" } });
    chatReplies[0].resolve(answer());
    await done;
  });

  it("shows a failed context preview in the error line without opening the dialog", async () => {
    answers.ai_context_preview = () => Promise.reject({ code: "VALIDATION", message: "Context too large." });
    await state().previewContext(sentRequestStub());
    expect(state()).toMatchObject({ error: "Context too large.", contextPreviewOpen: false });
    answers.ai_context_preview = () => Promise.reject(new Error(""));
    await state().previewContext(sentRequestStub());
    expect(state().error).toBe("Could not preview context.");
  });

  it("loads a stored conversation as plain messages with nothing pending", async () => {
    answers.ai_chat_get = () =>
      Promise.resolve({
        conversation: { id: "conv-9", title: "t", mode: "", hostId: null, sessionId: null, createdAt: 0, updatedAt: 0, pinned: false },
        messages: [{ id: "s-1", role: "assistant", content: "stored", redacted: false, createdAt: 0 }],
      });
    aiPanelStore.setState({ mode: "fix", pendingPlans: [planCard()], planFollowUpCount: 4, draft: "x" });
    await state().loadConversation("conv-9");
    expect(state()).toMatchObject({
      conversationId: "conv-9",
      mode: "ask",
      messages: [{ id: "s-1", role: "assistant", content: "stored" }],
      pendingPlans: [],
      planFollowUpCount: 0,
      draft: "",
      panelOpen: true,
    });
  });

  it("saves a snippet proposal tagged ai, clearing the proposal of every message", async () => {
    answers.snippets_create = (args) => Promise.resolve({ id: "snip-1", ...(args.input as object) });
    const proposal = { name: "list", command: "ls -la", description: null };
    aiPanelStore.setState({
      messages: [
        { id: "m-1", role: "assistant", content: "a", snippetProposal: proposal },
        { id: "m-2", role: "assistant", content: "b", snippetProposal: { ...proposal, name: "other" } },
      ],
    });
    await state().saveSnippetProposal(proposal);
    expect(calls("snippets_create")).toEqual([{ input: { name: "list", command: "ls -la", description: null, tags: ["ai"] } }]);
    expect(state().messages.map((message) => message.snippetProposal)).toEqual([null, null]);
    expect(snippetStore.getState().snippets.map((snippet) => snippet.name)).toContain("list");
  });
});

describe("incident report exports", () => {
  const report = { title: "Disk full on web-01!", markdown: "# Disk full on web-01!\n", generatedAt: 1, eventCount: 2 };
  let downloads: { name: string; type: string; text: Promise<string> }[];

  // The page's document as far as a download uses it: a link that is clicked while attached.
  beforeEach(() => {
    downloads = [];
    noticeStore.setState({ notices: [] });
    answers.ai_incident_report_generate = async () => report;
    answers.ai_incident_report_export_pdf = async (args) => `/data/incident-reports/${String(args.filename)}`;
    answers.ai_incident_report_share = async (args) => `/data/incident-reports/${String(args.filename)}`;
    const blobs = new Map<string, Blob>();
    vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
      const address = `blob:${blobs.size}`;
      blobs.set(address, blob as Blob);
      return address;
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    vi.stubGlobal("document", {
      body: { append: () => {} },
      createElement: () => {
        const link = { href: "", download: "", remove: () => {} };
        return {
          ...link,
          click(this: typeof link) {
            const blob = blobs.get(this.href)!;
            downloads.push({ name: this.download, type: blob.type, text: blob.text() });
          },
        };
      },
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("builds the report of the session and the conversation on screen, then downloads it as <stem>.md", async () => {
    aiPanelStore.setState({ conversationId: "conv-7", error: "an older failure" });
    await state().exportIncidentReport("sess-1");
    expect(calls("ai_incident_report_generate")).toEqual([{ sessionId: "sess-1", title: null, conversationId: "conv-7" }]);
    expect(downloads.map(({ name, type }) => ({ name, type }))).toEqual([
      { name: "disk-full-on-web-01.md", type: "text/markdown;charset=utf-8" },
    ]);
    expect(await downloads[0].text).toBe(report.markdown);
    expect(state().error).toBeNull();
  });

  it.each([
    ["exportIncidentReportPdf", "ai_incident_report_export_pdf", "disk-full-on-web-01.pdf", "PDF saved"],
    ["shareIncidentReport", "ai_incident_report_share", "disk-full-on-web-01.md", "Report shared locally"],
  ] as const)("%s writes the file through %s and shows its path as a success notice", async (operation, command, filename, title) => {
    await state()[operation]("sess-1", "Disk full on web-01!");
    expect(calls("ai_incident_report_generate")).toEqual([{ sessionId: "sess-1", title: "Disk full on web-01!", conversationId: null }]);
    expect(calls(command)).toEqual([{ markdown: report.markdown, filename }]);
    expect(noticeStore.getState().notices).toMatchObject([
      { title, description: `/data/incident-reports/${filename}`, tone: "success" },
    ]);
    expect(downloads).toEqual([]);
  });

  it("names a report with a title of punctuation only incident-report", async () => {
    answers.ai_incident_report_generate = async () => ({ ...report, title: "?!… —" });
    await state().exportIncidentReportPdf("sess-1");
    expect(calls("ai_incident_report_export_pdf")).toMatchObject([{ filename: "incident-report.pdf" }]);
  });

  it.each([
    ["exportIncidentReport", "ai_incident_report_generate", "Export failed."],
    ["exportIncidentReportPdf", "ai_incident_report_export_pdf", "PDF export failed."],
    ["shareIncidentReport", "ai_incident_report_share", "Share failed."],
  ] as const)("%s shows a failure of %s in the panel's error line, its own message first", async (operation, command, fallback) => {
    answers[command] = () => Promise.reject("");
    await state()[operation]("sess-1");
    expect(state().error).toBe(fallback);
    answers[command] = () => Promise.reject({ code: "SETUP", message: "Could not create incident reports folder: denied" });
    await state()[operation]("sess-1");
    expect(state().error).toBe("Could not create incident reports folder: denied");
    expect(noticeStore.getState().notices).toEqual([]);
    expect(downloads).toEqual([]);
  });
});

function sentRequestStub(): ChatRequest {
  return {
    mode: "ask",
    userMessage: "hello",
    host: null,
    session: null,
    selection: null,
    recentOutput: null,
    provider: null,
    model: null,
    generateKind: null,
    analyzeKind: null,
    compareKind: null,
    compareTargets: [],
    expandGroupId: null,
    expandTag: null,
    conversationId: null,
    planFollowUp: null,
    executedCommand: null,
    includeHostNotes: null,
    stream: false,
    clientRunId: null,
    deployProfileId: null,
  };
}
