// The bar shown while an answer is awaited: "Thinking" and a detail line stepping through the
// mode's texts.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";

// Long enough to read a line before the next replaces it.
const STEP_INTERVAL_MS = 2200;

export function ThinkingBar({ steps }: { steps: readonly string[] }) {
  const [index, setIndex] = useState(0);
  const key = steps.join("\n");

  // A new list starts again at its first text.
  useEffect(() => {
    setIndex(0);
    const timer = window.setInterval(() => setIndex((current) => current + 1), STEP_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [key]);

  return (
    <div className="ai-thinking-bar" role="status" aria-busy="true">
      <Loader2 size={14} className="spin" aria-hidden="true" />
      <div className="ai-thinking-copy">
        <strong>Thinking</strong>
        <span className="ai-thinking-detail">{steps[index % steps.length]}</span>
      </div>
    </div>
  );
}
