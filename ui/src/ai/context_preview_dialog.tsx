// The context preview: what a question would send to the provider once secrets are redacted.
import { useStore } from "zustand";
import { AppDialog } from "../components/app_dialog";
import { aiPanelStore } from "../stores/ai_panel_store";

export function ContextPreviewDialog() {
  const open = useStore(aiPanelStore, (state) => state.contextPreviewOpen);
  const preview = useStore(aiPanelStore, (state) => state.contextPreview);
  return (
    <AppDialog
      open={open}
      onOpenChange={(next) => aiPanelStore.getState().setContextPreviewOpen(next)}
      title="Context preview"
      description="This is what Harbrek AI would send to your provider after redaction. Secrets are replaced with placeholders."
      className="ai-context-dialog"
    >
      <pre className="ai-context-preview">{preview ?? "No preview available."}</pre>
    </AppDialog>
  );
}
