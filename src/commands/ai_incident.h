// Incident report files: ai_incident_report_export, ai_incident_report_share and
// ai_incident_report_export_pdf write the Markdown the page hands them; none reads the database.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "path" (text), "markdown" (text). Writes the Markdown to the path; answers null.
runtime::Task<Reply> incident_report_export(Context context);
// Arguments: "markdown" (text), "filename" (text). Writes "<name>.md" into the data directory's
// "incident-reports" folder; answers the file's path. Needs the registered AppPaths.
runtime::Task<Reply> incident_report_share(Context context);
// Arguments: "markdown" (text), "filename" (text). Writes "<name>.pdf" into the same folder;
// answers the file's path. Needs the registered AppPaths.
runtime::Task<Reply> incident_report_export_pdf(Context context);

} // namespace commands::ai
