// The rules of plan cards: what a card is and shows, whether it may be approved, the new output a
// command produced, the follow-up questions sent after it ran, and how an answer joins the thread.
import type { ChatResponse, PlanCard } from "../bridge";
import { isDestructive } from "../snippets/snippet_logic";
import type { ChatMessage, ThreadPlan } from "../stores/ai_panel_store";

export type RiskLevel = "destructive" | "medium" | "low";

// Output sent back with a follow-up keeps its newest part.
export const FOLLOW_UP_OUTPUT_CHARACTERS = 8000;
// When the new output cannot be told apart from what was there, the screen's tail stands for it.
export const FALLBACK_LINES = 48;

export const DESTRUCTIVE_TOOLTIP = "Destructive actions require manual copy/run";
export const DESTRUCTIVE_COMMAND_ERROR = "Destructive commands cannot be auto-run. Copy and run manually if intended.";

export function isMcpCard(card: PlanCard): boolean {
  return card.planKind === "mcp" || card.target.kind === "mcp";
}

export function riskLevel(card: PlanCard): RiskLevel {
  switch (card.action.risk) {
    case "destructive":
      return "destructive";
    case "mutate":
    case "execute":
      return "medium";
    default:
      return "low";
  }
}

// The text the card's edit field starts with.
export function cardEditText(card: PlanCard): string {
  return card.mcpArgumentsJson ?? card.action.command;
}

// A destructive card never runs from the page; a shell card needs a session, and a text edited into
// a destructive command is refused like a destructive card.
export function canApprove(card: PlanCard, text: string): boolean {
  if (card.action.risk === "destructive") return false;
  if (isMcpCard(card)) return true;
  return card.target.sessionId !== null && card.target.sessionId !== "" && !isDestructive(text);
}

// Why the approve button is disabled, or what it does.
export function approveTooltip(card: PlanCard, text: string): string {
  if (card.action.risk === "destructive") return DESTRUCTIVE_TOOLTIP;
  if (isMcpCard(card)) return "Approve and invoke MCP tool";
  return isDestructive(text) ? DESTRUCTIVE_TOOLTIP : "Approve and run on target session";
}

export function targetLine(card: PlanCard): string {
  const { target } = card;
  if (isMcpCard(card)) return `Target: ${target.hostLabel || "MCP server"} · tool ${card.mcpToolName ?? ""}`;
  const place = target.kind === "local" ? "Local shell" : target.hostLabel || target.address || "Active session";
  const session = target.sessionId ? ` · session ${target.sessionId.slice(0, 8)}…` : "";
  return `Target: ${place}${session}`;
}

// "Step 2 of 3 · group 1a2b3c4d" for a step of a longer plan; null for a single step.
export function stepLine(card: PlanCard): string | null {
  if (!(card.stepCount > 1)) return null;
  const group = card.planGroupId ? ` · group ${card.planGroupId.slice(0, 8)}` : "";
  return `Step ${card.stepIndex || 1} of ${card.stepCount}${group}`;
}

export function multiHostLine(card: PlanCard): string | null {
  const hosts = card.targetHosts ?? [];
  if (hosts.length <= 1) return null;
  return `Multi-host plan: ${hosts.map((host) => host.hostLabel || host.address || "host").join(", ")}`;
}

function trimEnd(text: string): string {
  return text.replace(/\s+$/, "");
}

function keepNewest(text: string): string {
  return text.length > FOLLOW_UP_OUTPUT_CHARACTERS ? `…${text.slice(-FOLLOW_UP_OUTPUT_CHARACTERS)}` : text;
}

// What a command added to the terminal: the part after the earlier output when the screen only
// grew, else the screen's last lines; "" when there is nothing.
export function outputDiff(before: string | null, after: string | null): string {
  if (after === null || after.trim() === "") return "";
  const current = trimEnd(after);
  const earlier = trimEnd(before ?? "");
  if (earlier.trim() === "") return keepNewest(current);
  if (current.startsWith(earlier)) {
    const rest = current.slice(earlier.length).trim();
    if (rest !== "") return keepNewest(rest);
  }
  const tail = current.split("\n").slice(-FALLBACK_LINES).join("\n").trim();
  return keepNewest(tail === "" ? current : tail);
}

// True when the new output is no more than the command's own echo at the prompt.
export function showsOnlyEcho(diff: string, command: string): boolean {
  const output = diff.trim();
  const typed = command.trim();
  if (output === "" || output === typed) return true;
  const lines = output.split("\n").filter((line) => line.trim() !== "");
  if (lines.length === 1 && lines[0].includes(typed)) return true;
  return output.length <= typed.length + 8 && output.includes(typed);
}

const FENCE = "```";

export function followUpText(card: PlanCard, command: string, diff: string): string {
  const step = card.stepIndex && card.stepCount > 1 ? ` (step ${card.stepIndex}/${card.stepCount})` : "";
  const output = diff.trim();
  const parts = [
    `The user approved and ran this command${step}:`,
    `${FENCE}bash\n${command.trim()}\n${FENCE}`,
    output !== ""
      ? `Terminal output:\n${FENCE}\n${output}\n${FENCE}`
      : "Read the new terminal output in scrollback from this command.",
    "Analyze this output for the original issue. Summarize what the command revealed, update your diagnosis, then either conclude or propose exactly ONE next safe command in a single fenced bash block. Do not propose multiple commands at once.",
    'If the output is a list of items (servers, PM2 apps, containers, processes, etc.) and the user must pick one, do NOT propose a command yet. Instead ask them to select the item in the terminal, then use "Run command for selection" or tell you which item they want.',
  ];
  return parts.join("\n\n");
}

export function mcpFollowUpText(tool: string, output: string): string {
  return [
    `MCP tool \`${tool}\` completed.`,
    `Output:\n${FENCE}\n${output}\n${FENCE}`,
    "Summarize the result and suggest next steps if needed.",
  ].join("\n\n");
}

export interface MergedAnswer {
  messages: ChatMessage[];
  // The answer's cards as they joined the thread (also the new pending ones).
  cards: ThreadPlan[];
}

// The answer fills its reserved placeholder (or a new assistant message when there is none); after a
// shell follow-up only its first card is kept, so the diagnosis proceeds one command at a time.
export function mergeAnswer(
  messages: readonly ChatMessage[],
  reservedId: string | null,
  answer: ChatResponse,
  firstCardOnly: boolean,
  newMessageId: () => string,
): MergedAnswer {
  const plans = answer.plans ?? [];
  const cards: ThreadPlan[] = firstCardOnly ? plans.slice(0, 1) : [...plans];
  const fields = {
    content: answer.assistantText,
    plans: cards,
    memoryProposals: answer.memoryProposals ?? [],
    snippetProposal: answer.snippetProposal ?? null,
  };
  if (reservedId !== null && messages.some((message) => message.id === reservedId)) {
    return { messages: messages.map((message) => (message.id === reservedId ? { ...message, ...fields } : message)), cards };
  }
  return { messages: [...messages, { id: newMessageId(), role: "assistant", ...fields }], cards };
}

// Sets the decision on the card wherever the thread holds it.
export function decideInMessages(
  messages: readonly ChatMessage[],
  cardId: string,
  decision: NonNullable<ThreadPlan["decision"]>,
  resolvedCommand: string,
): ChatMessage[] {
  return messages.map((message) => {
    if (!message.plans?.some((plan) => plan.id === cardId)) return message;
    return {
      ...message,
      plans: message.plans.map((plan) => (plan.id === cardId ? { ...plan, decision, resolvedCommand } : plan)),
    };
  });
}
