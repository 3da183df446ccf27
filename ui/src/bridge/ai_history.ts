// The assistant's run history, session timelines, audit log and incident reports.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type AiRunRecord = JsonRecord;
export type AiRunView = JsonRecord;
export type AuditEntry = JsonRecord;
export type TimelineEvent = JsonRecord;
export type IncidentReport = JsonRecord;
export type IncidentReplay = JsonRecord;

export interface AiRunsFilter {
  limit?: number | null;
  status?: string | null;
}

// The page keeps no workspace filter: "workspaceId" always travels as null.
export function aiRunsList(filter: AiRunsFilter = {}): Promise<AiRunRecord[]> {
  return invoke("ai_runs_list", { limit: filter.limit ?? null, status: filter.status ?? null, workspaceId: null });
}

export function aiRunGet(runId: string): Promise<AiRunView> {
  return invoke("ai_run_get", { runId });
}

export function aiAuditList(limit: number): Promise<AuditEntry[]> {
  return invoke("ai_audit_list", { limit });
}

export function aiTimelineList(sessionId: string, limit: number): Promise<TimelineEvent[]> {
  return invoke("ai_timeline_list", { sessionId, limit });
}

export function aiIncidentReportGenerate(
  sessionId: string,
  title?: string | null,
  conversationId?: string | null,
): Promise<IncidentReport> {
  return invoke("ai_incident_report_generate", {
    sessionId,
    title: title ?? null,
    conversationId: conversationId ?? null,
  });
}

// Answers the path of the written file.
export function aiIncidentReportExportPdf(markdown: string, filename: string): Promise<string> {
  return invoke("ai_incident_report_export_pdf", { markdown, filename });
}

// Answers the path of the written file.
export function aiIncidentReportShare(markdown: string, filename: string): Promise<string> {
  return invoke("ai_incident_report_share", { markdown, filename });
}

export function aiIncidentReplayGenerate(runId: string): Promise<IncidentReplay> {
  return invoke("ai_incident_replay_generate", { runId });
}
