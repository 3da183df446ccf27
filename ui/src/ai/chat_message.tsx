// One row of the thread: the sender line, the text (a user's as typed, anything else as Markdown),
// the command card of an automatic follow-up, and the answer's plan cards and proposals.
import { useStore } from "zustand";
import { cn } from "../lib/class_names";
import { type ChatMessage, aiPanelStore } from "../stores/ai_panel_store";
import { AnswerMarkdown } from "./answer_markdown";
import { DecidingPlanCard } from "./plan_card";
import { MemoryProposalCard, SnippetProposalCard } from "./proposals";

// A reply counts as a follow-up's when it is marked so or answers an automatic follow-up.
function sender(message: ChatMessage, answersFollowUp: boolean): string {
  const followUp = message.planFollowUp === true;
  if (message.role === "user") return followUp ? "Terminal · command output" : "You";
  if (message.role === "assistant") return followUp || answersFollowUp ? "Harbrek AI · follow-up" : "Harbrek AI";
  return "System";
}

function CommandOutputCard({ command, output }: { command: string; output: string }) {
  const done = output.trim() !== "";
  return (
    <div className="ai-command-output-card">
      <span className="ai-command-output-title">Command ran on terminal</span>
      <pre className="ai-command-output-command">{command}</pre>
      {done ? (
        <>
          <span className="ai-command-output-title">Output sent to Harbrek AI</span>
          <pre className="ai-command-output-text">{output}</pre>
        </>
      ) : (
        <span className="ai-command-output-waiting">Waiting for command to finish…</span>
      )}
    </div>
  );
}

function MessageBody({ message }: { message: ChatMessage }) {
  if (message.role === "user" && message.planFollowUp === true && message.executedCommand !== undefined) {
    return (
      <>
        <CommandOutputCard command={message.executedCommand} output={message.commandOutput ?? ""} />
        <p className="ai-follow-up-status">{message.content}</p>
      </>
    );
  }
  if (message.role === "user") return <p className="ai-chat-text">{message.content}</p>;
  if (message.content.trim() === "") return null;
  return <AnswerMarkdown text={message.content} />;
}

export function ChatMessageRow({ message, answersFollowUp }: { message: ChatMessage; answersFollowUp: boolean }) {
  const busyId = useStore(aiPanelStore, (state) => state.planActionBusyId);
  return (
    <div className={cn("ai-chat-row", `ai-chat-row-${message.role}`)}>
      <span className="ai-chat-sender">{sender(message, answersFollowUp)}</span>
      <MessageBody message={message} />
      {message.plans?.map((plan) => <DecidingPlanCard key={plan.id} card={plan} busy={busyId === plan.id} />)}
      {message.memoryProposals?.map((proposal) => <MemoryProposalCard key={proposal.id} proposal={proposal} />)}
      {message.snippetProposal != null && <SnippetProposalCard proposal={message.snippetProposal} />}
    </div>
  );
}
