// Reply and bridge texts.
#include "commands/context.h"

namespace commands {

// Builds the texts a failed command answers with: an error record for service errors and a plain
// sentence for bad arguments.
Reply Reply::reject(const AppError& error) {
    json::Record record;
    record["code"] = std::string(error.code);
    record["message"] = error.message;
    return {false, std::move(record)};
}

// With key "runId", command "ai_run_get" and reason "x" this gives: invalid args `runId` for
// command `ai_run_get`: x
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

} // namespace commands
