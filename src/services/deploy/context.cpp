// The health-check URL check, and the deploy context the assistant is given about a profile.
#include "services/deploy/context.h"

#include <utility>
#include <vector>

#include <re2/re2.h>

#include "json/utf8.h"
#include "runtime/runtime.h"
#include "services/deploy/git_local.h"
#include "services/deploy/plan.h"
#include "services/deploy/runs.h"
#include "services/deploy/trust.h"
#include "storage/models/common.h"

namespace services::deploy::context {

namespace {

bool is_blank(std::string_view text) {
    // An empty text also finds nothing and counts as blank.
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string last_run_line(const model::DeployRun& run) {
    std::string line = std::string(model::as_str(run.kind)) + " " + std::string(model::as_str(run.outcome)) + " at " +
                       std::to_string(run.started_at);
    // Only the first failed step in stored order is described; the break keeps later failures out
    // of the line.
    for (const auto& step : run.steps) {
        if (step.status != model::DeployStepStatus::Failed)
            continue;
        line += "; failed step: " + step.summary;
        // The whole text is redacted before it is shortened, so the cut cannot split something
        // that the redaction has to see complete.
        const std::string stderr_text = trust::redact_diff(step.stderr_text);
        if (!stderr_text.empty())
            line += "; stderr: " + std::string(json::first_characters(stderr_text, last_run_stderr_characters));
        break;
    }
    // Running this over the finished line covers the step summary and the stderr excerpt in one
    // pass.
    return redact_url_queries(line);
}

} // namespace

Result<std::string> validate_health_check_url(std::string_view url) {
    // An absent value becomes the empty string, so the check below handles both cases. The checks
    // and the answer use this form, not the caller's text.
    const std::string stripped = storage::models::optional(std::string(url)).value_or("");
    if (stripped.empty())
        return std::unexpected(AppError::validation("Health check URL cannot be empty."));
    if (!stripped.starts_with("http://") && !stripped.starts_with("https://"))
        return std::unexpected(AppError::validation("Health check URL must start with http:// or https://."));
    if (stripped.find_first_of("\n'\"") != std::string::npos)
        return std::unexpected(AppError::validation("Health check URL contains invalid characters."));
    if (model::url_has_password(stripped))
        return std::unexpected(AppError::validation("Health check URL must not contain a password."));
    return stripped;
}

std::string redact_url_queries(std::string_view text) {
    // Compiled once, on first use. A match runs from the scheme up to white space, a quote, a
    // backtick, a semicolon or an angle bracket, so shell punctuation after a URL stays outside
    // it.
    static const RE2 url_pattern{R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s'"`;<>]*))"};
    std::string out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    const char* copied = text.data();
    while (RE2::FindAndConsume(&input, url_pattern, &match)) {
        out.append(copied, match.data());
        out += plan::redact_url_query(std::string_view(match.data(), match.size()));
        copied = match.data() + match.size();
    }
    // Copies what follows the last URL, or the entire text when it holds none.
    out.append(copied, text.data() + text.size());
    return out;
}

// Reduces a diff to the lines that name its files. Hunk headers and changed content are dropped,
// and a blank diff gives an empty summary.
std::string summarize_diff(std::string_view diff) {
    if (is_blank(diff))
        return {};
    std::string out;
    // Tells file headers from content that looks like them: a removed line "-- x" appears in a
    // hunk as "--- x". The flag is set by "diff --git" and cleared by "@@", so such a line is not
    // kept.
    bool in_file_header = false;
    bool kept_file_line = false;
    std::size_t start = 0;
    // The bound includes the size itself, so the piece after a final line feed is visited too. For
    // "a\n" the starts are 0 and 2, then 3 ends the loop; substr at 2 is valid and gives an empty
    // line.
    while (start <= diff.size()) {
        const auto end = diff.find('\n', start);
        std::string_view line =
            diff.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? diff.size() + 1 : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        bool keep = false;
        if (line.starts_with("diff --git ")) {
            in_file_header = true;
            keep = true;
        } else if (line.starts_with("@@")) {
            in_file_header = false;
        } else if (in_file_header && (line.starts_with("--- ") || line.starts_with("+++ "))) {
            keep = true;
        }
        if (!keep)
            continue;
        // The comparison leaves room for the line feed added below, so the kept lines never exceed
        // the limit. The first line that does not fit ends the summary; no line is cut in half.
        if (out.size() + line.size() >= diff_summary_limit_bytes)
            break;
        kept_file_line = kept_file_line || line.starts_with("diff --git ");
        out += line;
        out += '\n';
    }
    // This happens when a non-blank diff has no "diff --git" line, or when the first one is
    // already too long. Nothing else has been kept by then, so the note is the whole summary.
    if (!kept_file_line) {
        out += bodies_omitted_note;
        out += '\n';
    }
    return out;
}

std::string render_text(const DeployContextSummary& summary) {
    std::string out = "DEPLOY CONTEXT\n";
    out += "profile: " + summary.profile_name + " (" + summary.profile_id + ")\n";
    out += "environment: " + summary.environment + "\n";
    out += "local_path: " + summary.local_path + "\n";
    out += "remote_path: " + summary.remote_path + "\n";
    // Missing values leave out their line instead of showing an empty one; the dirty flag is
    // always printed.
    if (summary.local_revision)
        out += "local_revision: " + *summary.local_revision + "\n";
    if (summary.live_revision)
        out += "live_revision: " + *summary.live_revision + "\n";
    out += std::string("dirty: ") + (summary.dirty ? "true" : "false") + "\n";
    if (summary.last_run)
        out += "last_run: " + *summary.last_run + "\n";
    if (!summary.diff_summary.empty())
        out += "\nDIFF SUMMARY (redacted, file names + line stats only)\n" + summary.diff_summary + "\n";
    return out;
}

runtime::Task<Result<DeployContextSummary>> build_structured(std::shared_ptr<storage::Pool> pool,
                                                             model::DeployProfile profile) {
    // The folder is copied into the closure, so the work handed to spawn_blocking does not refer
    // to the profile held by this coroutine.
    auto read_snapshot = [folder = profile.settings.local_path] { return git_local::read_local_snapshot(folder); };
    auto read = co_await runtime::spawn_blocking(std::move(read_snapshot));
    // A failed snapshot ends the build with its error. The diff read next is treated more
    // leniently: its failure only empties the diff summary.
    auto snapshot = CO_TRY(std::move(read));
    auto read_diff = [folder = profile.settings.local_path] {
        return git_local::read_local_diff(folder, std::vector<std::string>{});
    };
    auto diff = co_await runtime::spawn_blocking(std::move(read_diff));
    // One run is enough, since the list starts with the newest.
    auto listed = co_await runs::list_runs(std::move(pool), profile.id, 1);
    const auto latest = CO_TRY(std::move(listed));

    // The diff is redacted before it is summarised. When it could not be read, the empty text
    // passes through both calls and render_text leaves out the section.
    DeployContextSummary summary{
        .profile_id = profile.id,
        .profile_name = profile.settings.name,
        .local_path = profile.settings.local_path,
        .remote_path = profile.settings.remote_path,
        .environment = std::string(model::environment_name(profile.settings.environment)),
        .diff_summary = summarize_diff(trust::redact_diff(diff.value_or(""))),
        .local_revision = std::move(snapshot.revision),
        .live_revision = profile.last_remote_revision,
        .last_run = std::nullopt,
        .dirty = snapshot.dirty,
    };
    // A profile that has never run keeps last_run empty, and the text then has no such line.
    if (!latest.empty())
        summary.last_run = last_run_line(latest.front());
    co_return summary;
}

runtime::Task<Result<std::string>> build_summary(std::shared_ptr<storage::Pool> pool, model::DeployProfile profile) {
    auto built = co_await build_structured(std::move(pool), std::move(profile));
    const auto summary = CO_TRY(std::move(built));
    co_return render_text(summary);
}

} // namespace services::deploy::context
