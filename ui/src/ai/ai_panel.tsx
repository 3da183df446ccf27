// The AI panel's place beside the terminal area; its content comes with the assistant.
export function AiPanel({ width }: { width: number }) {
  return <aside className="ai-panel" aria-label="Harbrek AI" style={{ width }} />;
}
