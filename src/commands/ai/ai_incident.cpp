// The incident report commands: decode the arguments, call the incident report service (the
// report from the AI store, the file exports on the blocking pool), answer its result.
#include "commands/ai/ai_incident.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "commands/app_paths.h"
#include "services/ai/incidents/incident.h"
#include "services/ai/incidents/incident_files.h"
#include "services/ai/orchestrator.h"

namespace commands::ai {

namespace {

namespace files = services::ai::incident_files;

// The shell's data directory as the exports ask for it.
files::DataDirectory data_directory_of(std::shared_ptr<AppPaths> paths) {
    // The closure owns the shared pointer, so it stays valid after the handler has given its own
    // copy away. The directory is looked up only when the export calls it, and a failure then
    // becomes a SETUP error: "no home" reads "Could not resolve app data dir: no home".
    return [paths = std::move(paths)]() -> Result<std::filesystem::path> {
        auto directory = paths->data_directory();
        if (!directory)
            return std::unexpected(AppError::setup("Could not resolve app data dir: " + directory.error()));
        // Moves the path out of the local result, which is not used again.
        return std::move(*directory);
    };
}

} // namespace

runtime::Task<Reply> incident_report_generate(Context context) {
    auto orchestrator = CO_TRY_ARG(context.state<services::ai::orchestrator::Orchestrator>("state"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    // An absent title or conversation id is no error: it reaches the service as an empty optional.
    auto title = CO_TRY_ARG(context.optional_arg<std::string>("title"));
    auto conversation_id = CO_TRY_ARG(context.optional_arg<std::string>("conversationId"));
    auto report = co_await services::ai::incident::generate_report(orchestrator->pool(), std::move(session_id),
                                                                   std::move(title), std::move(conversation_id));
    co_return answer(report);
}

// Writes to the path the caller gives, so it needs neither the orchestrator nor AppPaths.
runtime::Task<Reply> incident_report_export(Context context) {
    auto path = CO_TRY_ARG(context.arg<std::string>("path"));
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto written = co_await files::export_report(std::move(path), std::move(markdown));
    co_return answer(written);
}

// The text arguments are decoded before the "app" state is looked up, so a bad argument is
// reported first.
runtime::Task<Reply> incident_report_share(Context context) {
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto filename = CO_TRY_ARG(context.arg<std::string>("filename"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    auto data_directory = data_directory_of(std::move(paths));
    // The filename goes before the Markdown, the reverse of the decoding order above. Both are
    // strings, so the compiler would not notice a swap.
    auto written = co_await files::share_report(std::move(data_directory), std::move(filename), std::move(markdown));
    co_return answer(written);
}

// Shares the directory closure with incident_report_share, so a lookup failure reads the same for
// both formats.
runtime::Task<Reply> incident_report_export_pdf(Context context) {
    auto markdown = CO_TRY_ARG(context.arg<std::string>("markdown"));
    auto filename = CO_TRY_ARG(context.arg<std::string>("filename"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    auto data_directory = data_directory_of(std::move(paths));
    auto written =
        co_await files::export_report_pdf(std::move(data_directory), std::move(filename), std::move(markdown));
    co_return answer(written);
}

} // namespace commands::ai
