// The verified change of a finished agent run: the offer when its output holds a Git patch, and the
// review of the prepared proposal with its checks, approval and result.
import type { VerifiedChangePreview, VerifiedChangeResult } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { checkMark, resultLine, reviewedFilesLine } from "./agent_logic";
import { ConfirmBox } from "./confirm_box";

export function VerifiedChangeOffer({ validating, onReview }: { validating: boolean; onReview: () => void }) {
  return (
    <section className="ai-verified-change-offer">
      <strong>Unified diff detected</strong>
      <p>
        Choose the intended Git workspace. Harbrek will validate the patch before showing a separate approval gate.
      </p>
      <Button variant="secondary" size="small" disabled={validating} onClick={onReview}>
        {validating ? "Validating…" : "Review verified change"}
      </Button>
    </section>
  );
}

interface ReviewProps {
  preview: VerifiedChangePreview;
  result: VerifiedChangeResult | null;
  confirmed: boolean;
  onConfirmedChange: (confirmed: boolean) => void;
  // "approved" or "rejected" while that decision is being recorded.
  deciding: "approved" | "rejected" | null;
  onDecide: (outcome: "approved" | "rejected") => void;
}

export function VerifiedChangeReview(props: ReviewProps) {
  const { preview, result, confirmed, onConfirmedChange, deciding, onDecide } = props;
  const checks = result?.checks ?? preview.checks;
  const busy = deciding !== null;
  return (
    <section className="ai-verified-change" aria-label="Verified change review">
      <h3 className="ai-agent-section-title">Verified change review</h3>
      <p className="ai-verified-change-workspace">Verified change · {preview.workspaceLabel}</p>
      <p className="ai-verified-change-summary">{reviewedFilesLine(preview.changedFiles.length, preview.patchHash)}</p>
      <ul className="ai-verified-change-files">
        {preview.changedFiles.map((file) => (
          <li key={file}>
            <code>{file}</code>
          </li>
        ))}
      </ul>
      <details open className="ai-agent-details">
        <summary>Exact unified diff</summary>
        <pre className="ai-agent-pre">{preview.patch}</pre>
      </details>
      <h4 className="ai-agent-section-title">Verification evidence</h4>
      <ul className="ai-verified-change-checks">
        {checks.map((check) => (
          <li key={check.id} className={cn("ai-verified-change-check", `is-${check.status}`)}>
            <div className="ai-verified-change-check-title">
              <span className="ai-verified-change-mark" aria-hidden="true">
                {checkMark(check.status)}
              </span>
              <span className="ai-verified-change-check-label">{check.label}</span>
            </div>
            <code className="ai-verified-change-command">{check.command}</code>
            {check.output !== null && check.output !== "" && <pre className="ai-agent-pre">{check.output}</pre>}
          </li>
        ))}
      </ul>
      {result === null ? (
        <>
          <ConfirmBox className="ai-agent-confirm" checked={confirmed} disabled={busy} onChange={onConfirmedChange}>
            I reviewed this exact patch, target workspace, and verification checks.
          </ConfirmBox>
          <div className="ai-agent-actions">
            <Button variant="secondary" size="small" disabled={busy} onClick={() => onDecide("rejected")}>
              Reject change
            </Button>
            <Button size="small" disabled={!confirmed || busy} onClick={() => onDecide("approved")}>
              {deciding === "approved" ? "Applying & verifying…" : "Approve, apply & verify"}
            </Button>
          </div>
        </>
      ) : (
        <p className={cn("ai-verified-change-result", `is-${result.status}`)} role="status">
          {resultLine(result)}
        </p>
      )}
    </section>
  );
}
