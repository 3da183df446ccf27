// The incident report exports of the incident_report workflow: Markdown download, PDF and a copy in
// the app's own folder, each built afresh from the active session's records.
import { Download, FileText, Share2 } from "lucide-react";
import { useStore } from "zustand";
import { Button } from "../components/button";
import { aiPanelStore } from "../stores/ai_panel_store";

export function IncidentActions({ sessionId }: { sessionId: string }) {
  const busy = useStore(aiPanelStore, (state) => state.busy);
  const store = aiPanelStore.getState();
  const exports = [
    { label: "MD", title: "Export incident Markdown", Icon: Download, run: store.exportIncidentReport },
    { label: "PDF", title: "Export incident PDF", Icon: FileText, run: store.exportIncidentReportPdf },
    { label: "Share", title: "Save report to local app folder", Icon: Share2, run: store.shareIncidentReport },
  ];
  return (
    <div className="ai-incident-actions">
      {exports.map(({ label, title, Icon, run }) => (
        <Button key={label} variant="ghost" size="small" title={title} disabled={busy} onClick={() => void run(sessionId)}>
          <Icon size={13} aria-hidden="true" />
          {label}
        </Button>
      ))}
    </div>
  );
}
