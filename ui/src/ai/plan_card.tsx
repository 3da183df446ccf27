// A plan card: what the assistant proposes to run or call, its risk and target, and the user's
// Reject, Copy, Edit and Approve. Nothing runs from here but the approve button; "Save edit" only
// keeps the edited text on the card.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../components/button";
import { copyText } from "../lib/clipboard";
import { cn } from "../lib/class_names";
import { type PlanOutcome, type ThreadPlan, aiPanelStore } from "../stores/ai_panel_store";
import { activeContext } from "./active_context";
import { approveTooltip, canApprove, cardEditText, isMcpCard, multiHostLine, riskLevel, stepLine, targetLine } from "./plan_logic";

interface PlanCardProps {
  card: ThreadPlan;
  busy: boolean;
  onDecision(outcome: PlanOutcome, text: string): void;
}

function decisionLine(card: ThreadPlan, mcp: boolean): string {
  if (card.decision === "rejected") return "Rejected";
  const verb = card.decision === "edited" ? "Edited" : "Approved";
  return mcp ? `${verb} and invoked MCP tool` : `${verb} and ran on terminal`;
}

export function PlanCardView({ card, busy, onDecision }: PlanCardProps) {
  const mcp = isMcpCard(card);
  const own = cardEditText(card);
  const settled = card.resolvedCommand ?? own;
  const [text, setText] = useState(settled);
  const [editing, setEditing] = useState(false);
  const risk = riskLevel(card);
  const decided = card.decision !== undefined;

  // A new text on the card (or its decision) replaces what was being edited.
  useEffect(() => setText(settled), [settled]);

  const step = stepLine(card);
  const hosts = multiHostLine(card);
  const approvable = canApprove(card, text);

  const copy = (value: string) => {
    copyText(value);
    onDecision("copied", value);
  };

  return (
    <article className={cn("ai-plan-card", decided && "ai-plan-card-resolved")} data-risk={risk} data-decision={card.decision}>
      <header className="ai-plan-card-header">
        <strong className="ai-plan-card-title">{card.title}</strong>
        <span className="ai-plan-card-risk">{`${risk} risk`}</span>
      </header>
      {step !== null && <p className="ai-plan-card-step">{step}</p>}
      <p className="ai-plan-card-target">{targetLine(card)}</p>
      {hosts !== null && <p className="ai-plan-card-hosts">{hosts}</p>}
      {card.action.reasons.length > 0 && (
        <ul className="ai-plan-card-reasons">
          {card.action.reasons.map((reason, index) => (
            <li key={index}>{reason}</li>
          ))}
        </ul>
      )}
      {editing && !decided ? (
        <input
          className="app-input ai-plan-card-edit"
          aria-label={mcp ? "Edit MCP arguments" : "Edit command"}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
      ) : (
        <pre className="ai-plan-card-command">{decided ? card.resolvedCommand : text}</pre>
      )}
      {decided ? (
        <>
          <p className="ai-plan-card-decision">{decisionLine(card, mcp)}</p>
          <div className="ai-plan-card-actions">
            <Button variant="secondary" size="small" disabled={busy} onClick={() => copy(card.resolvedCommand ?? text)}>
              {mcp ? "Copy arguments" : "Copy command"}
            </Button>
          </div>
        </>
      ) : (
        <div className="ai-plan-card-actions">
          <Button variant="ghost" size="small" disabled={busy} onClick={() => onDecision("rejected", text)}>
            Reject
          </Button>
          <Button variant="ghost" size="small" disabled={busy} onClick={() => copy(text)}>
            Copy
          </Button>
          <Button variant="secondary" size="small" disabled={busy} onClick={() => setEditing(!editing)}>
            {editing ? "Save edit" : "Edit"}
          </Button>
          <Button
            size="small"
            disabled={busy || !approvable}
            title={approveTooltip(card, text)}
            onClick={() => {
              setEditing(false);
              onDecision(text === own ? "approved" : "edited", text);
            }}
          >
            {busy ? (
              <>
                <Loader2 size={13} className="spin" aria-hidden="true" />
                Running…
              </>
            ) : mcp ? (
              "Approve & Call"
            ) : (
              "Approve & Run"
            )}
          </Button>
        </div>
      )}
    </article>
  );
}

// A card of the thread, deciding through the panel's store with the active tab, host and session
// as they are at the click.
export function DecidingPlanCard({ card, busy }: { card: ThreadPlan; busy: boolean }) {
  const decide = (outcome: PlanOutcome, text: string) => {
    void aiPanelStore.getState().handlePlanDecision(card, outcome, text, activeContext());
  };
  return <PlanCardView card={card} busy={busy} onDecision={decide} />;
}
