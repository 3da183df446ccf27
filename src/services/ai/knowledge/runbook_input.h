// A new runbook as the page gives it (ai_runbook_create), its limits and its checks: pure
// functions, any thread; nothing here touches the database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::ai::runbook {

// What ai_runbook_create receives (JSON form in commands/ai/ai_runbooks.h); unset tags are none.
struct RunbookInput {
    std::string title{};
    std::string body{};
    std::vector<std::string> tags{};

    bool operator==(const RunbookInput&) const = default;
};

// Limits of a runbook's record.
inline constexpr std::size_t runbook_title_max_chars = 120;
inline constexpr std::size_t runbook_body_max_bytes = 24 * 1024;
inline constexpr std::size_t runbook_tags_max = 8;
inline constexpr std::size_t runbook_tag_max_bytes = 24;

// The refusal of a step that is not one plain command line, when saved and when prepared.
inline constexpr std::string_view runbook_step_refusal =
    "Each executable runbook step must be one command line under 2,000 characters.";

// Each entry trimmed and lower-cased, blanks skipped, repeats after the first skipped. VALIDATION
// "Use at most eight runbook tags." for more than eight entries (blanks counted), then "Runbook
// tags may use letters, numbers, dashes, and underscores only." for a tag over 24 bytes or with a
// character outside ASCII letters, digits, "-" and "_".
Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags);

// The executable steps of a body: the trimmed, non-empty contents of its ```bash, ```sh and
// ```shell fences (language compared case-sensitively, nothing else on the opener line), in order.
std::vector<std::string> fenced_steps(std::string_view body);

// The first failing check of a new runbook, after trimming title and body, as VALIDATION: either
// blank, a title over 120 characters, a body over 24 KiB of UTF-8, secret material in the body, a
// one-line step holding a control byte ("Each executable runbook step must be one command line
// under 2,000 characters."; a step of several lines is stored and refused when prepared), then
// normalize_tags. Answers the trimmed input with its normalised tags. Touches no database.
Result<RunbookInput> validate_runbook_input(RunbookInput input);

} // namespace services::ai::runbook
