// The proposals under an answer: a fact to keep in infrastructure memory and a generated snippet,
// each saved or dismissed by the user.
import type { MemoryProposal, SnippetProposal } from "../bridge";
import { Button } from "../components/button";
import { aiPanelStore } from "../stores/ai_panel_store";

export function MemoryProposalCard({ proposal }: { proposal: MemoryProposal }) {
  const scope = proposal.scopeId ? `${proposal.scope} · ${proposal.scopeId}` : proposal.scope;
  return (
    <div className="ai-proposal-card">
      <strong className="ai-proposal-title">Save to Infrastructure Memory?</strong>
      <span className="ai-proposal-meta">{`Scope: ${scope}`}</span>
      {proposal.title && <span className="ai-proposal-name">{proposal.title}</span>}
      <p className="ai-proposal-body">{proposal.body}</p>
      <div className="ai-proposal-actions">
        <Button size="small" onClick={() => void aiPanelStore.getState().saveMemoryProposal(proposal)}>
          Save memory
        </Button>
        <Button variant="ghost" size="small" onClick={() => aiPanelStore.getState().dismissMemoryProposal(proposal.id)}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}

export function SnippetProposalCard({ proposal }: { proposal: SnippetProposal }) {
  return (
    <div className="ai-proposal-card">
      <strong className="ai-proposal-title">Save generated snippet?</strong>
      <span className="ai-proposal-name">{proposal.name}</span>
      <pre className="ai-proposal-command">{proposal.command}</pre>
      <div className="ai-proposal-actions">
        <Button size="small" onClick={() => void aiPanelStore.getState().saveSnippetProposal(proposal)}>
          Save snippet
        </Button>
        <Button variant="ghost" size="small" onClick={() => aiPanelStore.getState().dismissSnippetProposal()}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}
