// The deploy context the assistant may be given about a profile: which project goes where, the
// local and live revisions, whether the tree is dirty, which files the local diff touches and how
// the last run went. No changed line of code and no secret-looking value reaches it: the diff is
// cut down to its file header lines and every text that may hold a secret is masked first. Also
// the health-check URL check shared by the profile input and the plan builder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/model.h"

namespace storage {
class Pool;
}

namespace services::deploy::context {

// The URL trimmed of white space, or a VALIDATION refusal: empty, not http:// or https://, a line
// feed or a quote inside, or a password in its userinfo. The plan puts the URL into a shell
// command and shows it, so none of these may pass.
Result<std::string> validate_health_check_url(std::string_view url);

// The text with every URL in it ("scheme://" up to a blank, a quote, a backtick, ";", "<" or ">")
// shown with its query values as [REDACTED]; other text unchanged.
std::string redact_url_queries(std::string_view text);

// The diff summary is cut before the header line that would make it reach this many bytes.
inline constexpr std::size_t diff_summary_limit_bytes = 4096;
// Characters of a failed step's stderr kept in the last-run line.
inline constexpr std::size_t last_run_stderr_characters = 2048;
inline constexpr std::string_view bodies_omitted_note = "(changes present \u2014 bodies omitted from AI context)";

// The context of one profile at one moment.
struct DeployContextSummary {
    std::string profile_id{};
    std::string profile_name{};
    std::string local_path{};
    std::string remote_path{};
    // "development", "staging" or "production".
    std::string environment{};
    // The summarised, masked local diff; empty for a clean tree.
    std::string diff_summary{};
    std::optional<std::string> local_revision{};
    // The profile's last recorded live revision.
    std::optional<std::string> live_revision{};
    // "<kind> <outcome> at <seconds>", with the first failed step and its stderr when there is one.
    std::optional<std::string> last_run{};
    bool dirty = false;

    bool operator==(const DeployContextSummary&) const = default;
};

// The file header lines of a git diff, each ending with a line feed: every "diff --git " line and
// the "--- " and "+++ " lines between it and its first "@@" (a removed line "-- x" shows as
// "--- x" inside a hunk and is dropped). Stops before the line that would bring the text to
// diff_summary_limit_bytes; without any "diff --git " line kept, the bodies-omitted note and a line
// feed end it. Empty for an empty or blank diff.
std::string summarize_diff(std::string_view diff);

// The plain text the assistant receives: "DEPLOY CONTEXT", then one "name: value" line per field
// (optional ones only when present) and, for a non-empty diff summary, a DIFF SUMMARY block.
std::string render_text(const DeployContextSummary& summary);

// Reads the local snapshot (its error is returned) and the local diff (a failure leaves the diff
// empty) of the profile's folder on the blocking pool, and the profile's latest run.
runtime::Task<Result<DeployContextSummary>> build_structured(std::shared_ptr<storage::Pool> pool,
                                                             model::DeployProfile profile);
// build_structured, rendered.
runtime::Task<Result<std::string>> build_summary(std::shared_ptr<storage::Pool> pool, model::DeployProfile profile);

} // namespace services::deploy::context
