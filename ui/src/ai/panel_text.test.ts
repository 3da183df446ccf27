// What the AI panel derives from its state: the context badge, the thinking texts, the messages and
// pending cards the thread draws, and the conversations' order.
import { describe, expect, it } from "vitest";
import type { Group, Host, StoredConversation } from "../bridge";
import type { ChatMessage, ThreadPlan } from "../stores/ai_panel_store";
import {
  type BadgeInput,
  answersFollowUp,
  contextBadge,
  orderConversations,
  shownMessages,
  showsStepHint,
  standalonePlans,
  thinkingSteps,
} from "./panel_text";

const host = (id: string, label: string) => ({ id, label }) as Host;
const web = host("h1", "web-1");
const db = host("h2", "db-1");
const groups = [{ id: "g1", name: "Production" }] as Group[];

const none: BadgeInput = {
  mode: "ask",
  pinnedSelection: null,
  liveSelection: null,
  recentOutput: null,
  host: null,
  hostB: null,
  expandGroupId: null,
  groups,
  expandTag: "",
};

describe("context badge", () => {
  it.each<[string, Partial<BadgeInput>, string]>([
    [
      "a long pin is cut at 48 characters and trimmed",
      { pinnedSelection: `${"a".repeat(47)} tail`, liveSelection: "x" },
      `Selection pinned: ${"a".repeat(47)}…`,
    ],
    ["a pin of 48 characters stays whole", { pinnedSelection: "b".repeat(48) }, `Selection pinned: ${"b".repeat(48)}`],
    ["a blank pin counts as none", { pinnedSelection: "  ", liveSelection: "ls" }, "Terminal selection attached"],
    ["recent output", { recentOutput: "$ ls", host: web }, "Recent scrollback attached"],
    ["compare with Host B", { mode: "compare", host: web, hostB: db, expandTag: "x" }, "Compare: web-1 vs db-1"],
    ["compare with a known group", { mode: "compare", host: web, expandGroupId: "g1" }, "Compare group: Production"],
    ["compare with a group no longer listed", { mode: "compare", expandGroupId: "gone" }, "Compare group expansion"],
    ["compare with a tag", { mode: "compare", host: web, expandTag: "  prod  " }, "Compare tag: prod"],
    ["compare with a blank tag falls to the host", { mode: "compare", host: web, expandTag: "  " }, "Host: web-1"],
    ["the host wins over the workflow", { mode: "timeline", host: web }, "Host: web-1"],
    ["timeline", { mode: "timeline" }, "Session timeline attached"],
    ["incident report", { mode: "incident_report" }, "Incident report mode"],
    ["docs", { mode: "search_docs" }, "Search Harbrek docs and runbooks"],
    ["nothing", {}, "No session context"],
  ])("%s", (_name, fields, expected) => {
    expect(contextBadge({ ...none, ...fields })).toBe(expected);
  });
});

describe("thinking texts", () => {
  it("a follow-up's reply reads the output whatever the mode; sub-kinds pick the first text", () => {
    expect(thinkingSteps("analyze", "stack_trace", "translate", true)[0]).toBe("Reviewing command output…");
    expect(thinkingSteps("analyze", "stack_trace", "translate", false)).toEqual([
      "Parsing stack trace…",
      "Gathering host context…",
      "Drafting findings…",
    ]);
    expect(thinkingSteps("analyze", "general", "translate", false)[0]).toBe("Analyzing context…");
    expect(thinkingSteps("generate", "general", "quick_command", false)[0]).toBe("Generating command…");
    expect(thinkingSteps("ask", "general", "translate", false)).toEqual([
      "Thinking…",
      "Gathering host context…",
      "Reading recent scrollback…",
      "Drafting a response…",
    ]);
  });

  it("a reply answers a follow-up when the message before it is one", () => {
    const thread: ChatMessage[] = [
      { id: "1", role: "user", content: "why?" },
      { id: "2", role: "assistant", content: "run ls" },
      { id: "3", role: "user", content: "Command finished — analyzing output…", planFollowUp: true, executedCommand: "ls" },
      { id: "4", role: "assistant", content: "" },
    ];
    expect(answersFollowUp(thread, "4")).toBe(true);
    expect(answersFollowUp(thread, "2")).toBe(false);
    expect(answersFollowUp(thread, null)).toBe(false);
  });
});

const card = (id: string, stepCount = 1) => ({ id, stepCount }) as ThreadPlan;

describe("what the thread draws", () => {
  it("hides only an assistant message with nothing to show yet", () => {
    const thread: ChatMessage[] = [
      { id: "u", role: "user", content: "  " },
      { id: "empty", role: "assistant", content: " \n" },
      { id: "cards", role: "assistant", content: "", plans: [card("p1")] },
      { id: "snippet", role: "assistant", content: "", snippetProposal: { name: "n", command: "ls", description: null } },
      { id: "no-proposals", role: "assistant", content: "", memoryProposals: [], snippetProposal: null },
      { id: "system", role: "system", content: "" },
    ];
    expect(shownMessages(thread).map((message) => message.id)).toEqual(["u", "cards", "snippet", "system"]);
  });

  it("pending cards in no message stand alone; the step hint needs two pending and a multi-step one", () => {
    const thread: ChatMessage[] = [{ id: "a", role: "assistant", content: "x", plans: [card("p1")] }];
    expect(standalonePlans(thread, [card("p1"), card("runbook-1")]).map((plan) => plan.id)).toEqual(["runbook-1"]);
    expect(showsStepHint([card("p1", 3)])).toBe(false);
    expect(showsStepHint([card("p1"), card("p2")])).toBe(false);
    expect(showsStepHint([card("p1"), card("p2", 2)])).toBe(true);
  });
});

it("conversations: pinned first, each group in the backend's order", () => {
  const conversation = (id: string, pinned: boolean) => ({ id, pinned }) as StoredConversation;
  const listed = [conversation("a", false), conversation("b", true), conversation("c", false), conversation("d", true)];
  expect(orderConversations(listed).map((entry) => entry.id)).toEqual(["b", "d", "a", "c"]);
});
