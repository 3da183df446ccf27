// Incident reports: ai_incident_report_generate builds a session's report from the AI store over
// the orchestrator's pool (writing nothing); ai_incident_report_export, ai_incident_report_share
// and ai_incident_report_export_pdf write the Markdown the page hands them and read no database.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "sessionId" (text), "title" and "conversationId" (optional texts). Answers the
// IncidentReport.
runtime::Task<Reply> incident_report_generate(Context context);

// Arguments: "path" (text), "markdown" (text). Writes the Markdown to the path; answers null.
runtime::Task<Reply> incident_report_export(Context context);
// Arguments: "markdown" (text), "filename" (text). Writes "<name>.md" into the data directory's
// "incident-reports" folder; answers the file's path. Needs the registered AppPaths.
runtime::Task<Reply> incident_report_share(Context context);
// Arguments: "markdown" (text), "filename" (text). Writes "<name>.pdf" into the same folder;
// answers the file's path. Needs the registered AppPaths.
runtime::Task<Reply> incident_report_export_pdf(Context context);

} // namespace commands::ai
