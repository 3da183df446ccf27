// The incident report commands: the report is read from the AI store; each file write runs on the
// blocking pool.
#include "commands/ai/ai_incident.h"

#include <filesystem>
#include <string>
#include <utility>

#include "commands/app_paths.h"
#include "runtime/runtime.h"
#include "services/ai/incidents/incident.h"
#include "services/ai/incidents/incident_files.h"
#include "services/ai/orchestrator.h"
#include "services/ai/incidents/incident_pdf.h"

namespace commands::ai {

namespace {

namespace files = services::ai::incident_files;

Result<std::filesystem::path> resolve_data_directory(const AppPaths& paths) {
    auto directory = paths.data_directory();
    if (!directory)
        return std::unexpected(AppError::setup("Could not resolve app data dir: " + directory.error()));
    return std::move(*directory);
}

Result<std::string> share(const AppPaths& paths, const std::string& filename, const std::string& markdown) {
    TRY(files::shared_file_name(filename, ".md")); // a blank name is refused before anything else
    auto directory = TRY(resolve_data_directory(paths));
    auto file = TRY(files::share_markdown(directory, filename, markdown));
    return files::path_text(file);
}

Result<std::string> export_pdf(const AppPaths& paths, const std::string& filename, const std::string& markdown) {
    auto name = TRY(files::shared_file_name(filename, ".pdf"));
    auto directory = TRY(resolve_data_directory(paths));
    auto folder = TRY(files::create_shared_folder(directory));
    auto text = files::path_text(folder / name);
    TRY(services::ai::incident_pdf::markdown_to_pdf(text, markdown));
    return text;
}

} // namespace

runtime::Task<Reply> incident_report_generate(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<services::ai::orchestrator::Orchestrator>("state"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    auto title = CO_TRY_ARG(context.optional_arg<std::string>("title"));
    auto conversation_id = CO_TRY_ARG(context.optional_arg<std::string>("conversationId"));
    auto report = co_await services::ai::incident::generate_report(orchestrator->pool(), std::move(session_id),
                                                                   std::move(title), std::move(conversation_id));
    co_return answer(report);
}

runtime::Task<Reply> incident_report_export(Context context) {
    auto path = CO_TRY_ARG(context.arg<std::string>("path"));
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto job = [path = std::move(path), markdown = std::move(markdown)] {
        return files::export_markdown(path, markdown);
    };
    auto written = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(written);
}

runtime::Task<Reply> incident_report_share(Context context) {
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto filename = CO_TRY_ARG(context.arg<std::string>("filename"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    auto job = [paths = std::move(paths), filename = std::move(filename), markdown = std::move(markdown)] {
        return share(*paths, filename, markdown);
    };
    auto written = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(written);
}

runtime::Task<Reply> incident_report_export_pdf(Context context) {
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto filename = CO_TRY_ARG(context.arg<std::string>("filename"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    auto job = [paths = std::move(paths), filename = std::move(filename), markdown = std::move(markdown)] {
        return export_pdf(*paths, filename, markdown);
    };
    auto written = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(written);
}

} // namespace commands::ai
