// Plan card rules: approval, the lines a card shows, the new output of a command and the follow-up
// questions sent after it.
import { describe, expect, it } from "vitest";
import type { ChatResponse, PlanCard } from "../bridge";
import type { ChatMessage } from "../stores/ai_panel_store";
import { mcpCard, planCard } from "../test/ai_fixtures";
import {
  canApprove,
  followUpText,
  mcpFollowUpText,
  mergeAnswer,
  outputDiff,
  showsOnlyEcho,
  stepLine,
  targetLine,
} from "./plan_logic";

describe("approval", () => {
  const cases: [string, PlanCard, string, boolean][] = [
    ["a shell card with a session", planCard(), "ls /tmp", true],
    ["a destructive shell card", planCard({}, { risk: "destructive" }), "ls /tmp", false],
    ["a shell card edited into a destructive command", planCard(), "rm -rf /tmp/x", false],
    ["a shell card without a session", planCard({ target: { kind: "ssh", sessionId: null, hostLabel: "web", address: null } }), "ls", false],
    ["an MCP card, which needs no session", mcpCard(), '{"message":"hi"}', true],
    ["a destructive MCP card", mcpCard("destructive"), '{"message":"hi"}', false],
  ];
  it.each(cases)("%s", (_name, card, text, allowed) => {
    expect(canApprove(card, text)).toBe(allowed);
  });
});

describe("card lines", () => {
  it("names the target", () => {
    expect(targetLine(planCard())).toBe("Target: Local shell · session 01234567…");
    expect(targetLine(planCard({ target: { kind: "ssh", sessionId: null, hostLabel: null, address: "10.0.0.5" } }))).toBe(
      "Target: 10.0.0.5",
    );
    expect(targetLine(planCard({ target: { kind: "ssh", sessionId: null, hostLabel: null, address: null } }))).toBe(
      "Target: Active session",
    );
    expect(targetLine(mcpCard())).toBe("Target: everything · tool echo");
  });

  it("shows the step only for a plan of several steps", () => {
    expect(stepLine(planCard())).toBeNull();
    expect(stepLine(planCard({ stepIndex: 2, stepCount: 3, planGroupId: "a1b2c3d4e5f6" }))).toBe("Step 2 of 3 · group a1b2c3d4");
  });
});

describe("output diff", () => {
  const cases: [string, string | null, string | null, string][] = [
    ["only the lines after the earlier output", "$ ls", "$ ls\nfile-a\nfile-b", "file-a\nfile-b"],
    ["the whole output when nothing was there before", "  ", "$ ls\nfile-a  \n", "$ ls\nfile-a"],
    ["nothing when the screen is blank", "$ ls", "  \n", ""],
    ["the last 48 lines when the screen scrolled", "old", numbered(100), numbered(100).split("\n").slice(-48).join("\n")],
    ["the last 48 lines when nothing was added", "$ ls\nfile-a", "$ ls\nfile-a", "$ ls\nfile-a"],
  ];
  it.each(cases)("%s", (_name, before, after, diff) => {
    expect(outputDiff(before, after)).toBe(diff);
  });

  it("keeps the newest 8,000 characters behind a leading ellipsis", () => {
    const diff = outputDiff("", `${"a".repeat(5000)}${"b".repeat(5000)}`);
    expect(diff).toHaveLength(8001);
    expect(diff).toBe(`…${"a".repeat(3000)}${"b".repeat(5000)}`);
  });

  const echoes: [string, string, boolean][] = [
    ["", "ls /tmp", true],
    ["ls /tmp", "ls /tmp", true],
    ["user@box:~$ ls /tmp", "ls /tmp", true],
    ["$ ls /tmp\n$ ", "ls /tmp", true],
    ["$ ls /tmp\nfile-a", "ls /tmp", false],
    ["no such file", "ls /tmp", false],
  ];
  it.each(echoes)("%j after %j shows only the echo: %s", (diff, command, echo) => {
    expect(showsOnlyEcho(diff, command)).toBe(echo);
  });
});

function numbered(count: number): string {
  return Array.from({ length: count }, (_, index) => `row ${index}`).join("\n");
}

describe("follow-up texts", () => {
  const tail =
    "Analyze this output for the original issue. Summarize what the command revealed, update your diagnosis, then either conclude or propose exactly ONE next safe command in a single fenced bash block. Do not propose multiple commands at once.\n\n" +
    'If the output is a list of items (servers, PM2 apps, containers, processes, etc.) and the user must pick one, do NOT propose a command yet. Instead ask them to select the item in the terminal, then use "Run command for selection" or tell you which item they want.';

  it("sends the command, its step and its output", () => {
    expect(followUpText(planCard({ stepIndex: 2, stepCount: 3 }), " ls /tmp ", "\nfile-a\n")).toBe(
      "The user approved and ran this command (step 2/3):\n\n```bash\nls /tmp\n```\n\nTerminal output:\n```\nfile-a\n```\n\n" + tail,
    );
  });

  it("points to the scrollback when no output was seen", () => {
    expect(followUpText(planCard(), "ls /tmp", "  ")).toBe(
      "The user approved and ran this command:\n\n```bash\nls /tmp\n```\n\nRead the new terminal output in scrollback from this command.\n\n" +
        tail,
    );
  });

  it("reports an MCP tool's output as returned", () => {
    expect(mcpFollowUpText("echo", "Echo: hi\n")).toBe(
      "MCP tool `echo` completed.\n\nOutput:\n```\nEcho: hi\n\n```\n\nSummarize the result and suggest next steps if needed.",
    );
  });
});

describe("answer merge", () => {
  const answer = (plans: PlanCard[]): ChatResponse => ({
    runId: "run-2",
    conversationId: "c-1",
    assistantText: "Try these.",
    plans,
    provider: "echo",
    model: "echo-1",
    memoryProposals: [],
    snippetProposal: { name: "list", command: "ls -la", description: null },
  });
  const three = ["p-1", "p-2", "p-3"].map((id) => planCard({ id }));
  const thread: ChatMessage[] = [
    { id: "m-1", role: "user", content: "why?" },
    { id: "m-2", role: "assistant", content: "partial streamed text" },
  ];

  it("fills the placeholder, keeping only the first card after a shell follow-up", () => {
    const merged = mergeAnswer(thread, "m-2", answer(three), true, () => "unused");
    expect(merged.cards.map((card) => card.id)).toEqual(["p-1"]);
    expect(merged.messages).toHaveLength(2);
    expect(merged.messages[1]).toMatchObject({ id: "m-2", content: "Try these.", snippetProposal: { name: "list" } });
    expect(merged.messages[1].plans?.map((card) => card.id)).toEqual(["p-1"]);
  });

  it("appends a new message, with every card, when there is no placeholder", () => {
    const merged = mergeAnswer(thread, null, answer(three), false, () => "m-3");
    expect(merged.messages.map((message) => message.id)).toEqual(["m-1", "m-2", "m-3"]);
    expect(merged.messages[2].plans).toHaveLength(3);
  });
});
