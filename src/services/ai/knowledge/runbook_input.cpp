// The checks of a new runbook as the page gives it.
#include "services/ai/knowledge/runbook_input.h"

#include <algorithm>

#include <re2/re2.h>

#include "services/ai/safety/command_text.h"
#include "services/ai/safety/patterns.h"
#include "services/ai/safety/redact.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::runbook {

namespace {

// Turns a submitted runbook into the form that is stored, or answers the first refusal as a
// validation error. validate_runbook_input trims title and body before measuring them, goes from
// the cheap checks to the scans of the body, and ends with normalize_tags, so a bad tag is
// reported only when the rest has passed. The steps it looks at come from fenced_steps. Apart from
// the fence pattern, compiled once, no state is kept between calls.
constexpr std::string_view runbook_tag_message = "Runbook tags may use letters, numbers, dashes, and underscores only.";

bool runbook_tag_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A step that would become a plan card as it stands, yet would not type as the text it shows.
bool runbook_one_line_step_with_control_byte(const std::string& step) {
    // The line feed test comes first because a line feed is itself a control byte: without it,
    // steps of several lines would be refused here too.
    return step.find('\n') == std::string::npos && command_text::holds_control_byte(step);
}

} // namespace

std::vector<std::string> fenced_steps(std::string_view body) {
    // The lazy group stops at the nearest closing fence, and (?s) lets it span lines. The \s* also
    // takes a carriage return, so "```bash\r\nls\r\n```" yields "ls", while "```bash -x" opens
    // nothing.
    static const auto fence = patterns::compile("(?s)```(?:bash|sh|shell)\\s*\\n(.*?)```");
    std::vector<std::string> steps;
    re2::StringPiece input(body.data(), body.size());
    re2::StringPiece captured;
    // Each match moves input past its closing fence, so steps come out in text order; an unclosed
    // fence matches nothing.
    while (re2::RE2::FindAndConsume(&input, *fence, &captured)) {
        std::string_view step = storage::models::trim(std::string_view(captured.data(), captured.size()));
        if (!step.empty())
            steps.emplace_back(step);
    }
    return steps;
}

Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags) {
    if (tags.size() > runbook_tags_max)
        return std::unexpected(AppError::validation("Use at most eight runbook tags."));
    std::vector<std::string> normalized;
    for (const std::string& tag : tags) {
        std::string value = storage::models::to_lower(storage::models::trim(tag));
        if (value.empty())
            continue;
        if (value.size() > runbook_tag_max_bytes || !std::all_of(value.begin(), value.end(), runbook_tag_char))
            return std::unexpected(AppError::validation(std::string(runbook_tag_message)));
        // Compared after trimming and lower-casing, so "Prod" and " prod" leave one "prod".
        if (std::find(normalized.begin(), normalized.end(), value) == normalized.end())
            normalized.push_back(std::move(value));
    }
    return normalized;
}

Result<RunbookInput> validate_runbook_input(RunbookInput input) {
    input.title = std::string(storage::models::trim(input.title));
    input.body = std::string(storage::models::trim(input.body));
    if (input.title.empty() || input.body.empty())
        return std::unexpected(AppError::validation("Runbook title and body are required."));
    // The title is measured in characters, the body below in bytes: 24,576 bytes still pass.
    if (json::character_count(input.title) > runbook_title_max_chars)
        return std::unexpected(AppError::validation("Keep the runbook title under 120 characters."));
    if (input.body.size() > runbook_body_max_bytes)
        return std::unexpected(AppError::validation("Keep the runbook body under 24 KiB."));
    if (redact::contains_secret(input.body))
        return std::unexpected(
            AppError::validation("Runbooks cannot store secrets, credentials, or private key material."));
    if (std::ranges::any_of(fenced_steps(input.body), runbook_one_line_step_with_control_byte))
        return std::unexpected(AppError::validation(std::string(runbook_step_refusal)));
    input.tags = TRY(normalize_tags(input.tags));
    return input;
}

} // namespace services::ai::runbook
