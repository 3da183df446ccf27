// The assistant's run history, session timelines, audit log and incident reports.
import { invoke } from "./core";

// One run of the assistant. Times are Unix seconds; every key is written, an unset value as null.
export interface AiRunRecord {
  id: string;
  conversationId: string | null;
  mode: string;
  provider: string;
  model: string;
  targetKind: string | null;
  targetId: string | null;
  status: string;
  startedAt: number;
  updatedAt: number;
  finishedAt: number | null;
  error: string | null;
  workspaceId: string | null;
}

// One event of a run, in its run's order; the payload is the stored value itself ({} when it could
// not be read).
export interface AiRunEventRecord {
  id: number;
  runId: string;
  sequence: number;
  eventType: string;
  payload: unknown;
  createdAt: number;
}

export interface AiRunView {
  run: AiRunRecord;
  events: AiRunEventRecord[];
}

// One entry of the assistant's audit trail; the command and target label are stored redacted.
export interface AuditEntry {
  id: string;
  conversationId: string | null;
  runId: string | null;
  planId: string | null;
  action: string;
  targetKind: string | null;
  targetLabel: string | null;
  command: string | null;
  resultStatus: string;
  createdAt: number;
}

// One event of a terminal session's timeline.
export interface TimelineEvent {
  id: string;
  sessionId: string;
  conversationId: string | null;
  runId: string | null;
  eventType: string;
  title: string;
  detail: string | null;
  command: string | null;
  hostLabel: string | null;
  redacted: boolean;
  createdAt: number;
}

// generatedAt is 0 when the clock could not be read; eventCount counts the timeline events held.
export interface IncidentReport {
  title: string;
  markdown: string;
  generatedAt: number;
  eventCount: number;
}

export interface IncidentReplayPhase {
  // "run:<event id>" or "timeline:<event id>".
  id: string;
  source: "durable_run" | "session_timeline";
  sequence: number;
  eventType: string;
  title: string;
  detail: string | null;
  severity: "critical" | "decision" | "action" | "info";
  createdAt: number;
}

// The drafted recovery runbook.
export interface IncidentRunbookDraft {
  title: string;
  body: string;
  tags: string[];
  commandCount: number;
  sourceRunId: string;
}

export interface IncidentReplay {
  runId: string;
  title: string;
  summary: string;
  status: string;
  durationSeconds: number | null;
  targetKind: string | null;
  targetId: string | null;
  phases: IncidentReplayPhase[];
  evidenceCount: number;
  gaps: string[];
  runbookDraft: IncidentRunbookDraft;
  generatedAt: number;
}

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
