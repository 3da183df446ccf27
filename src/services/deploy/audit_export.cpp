// The Markdown of stored deploy runs.
#include "services/deploy/audit_export.h"

#include <utility>

#include "json/utf8.h"
#include "services/deploy/context.h"
#include "services/deploy/profiles.h"

namespace services::deploy::audit_export {

namespace {

// The line feed is part of the constant, so whatever follows an opening fence starts on its own
// line. The same text closes a block.
constexpr std::string_view fence = "```\n";

// Appends "- **<label>:** `<value>`".
void code_item(std::string& out, std::string_view label, std::string_view value) {
    out += "- **";
    out += label;
    out += ":** `";
    out += value;
    out += "`\n";
}

// An empty stream leaves no trace, not even its title, so a step without output ends after its
// command block.
void output_block(std::string& out, std::string_view title, std::string_view text) {
    if (text.empty())
        return;
    out += "**";
    out += title;
    out += "**\n\n";
    out += fence;
    // The cut is made before the closing fence is added, so the truncation note lands inside the
    // block and the fence itself can never be cut off.
    out += truncate_block(text);
    // A closing fence must begin a line, and the text may not end in a line feed. Text that does
    // end in one shows an empty last line.
    out += '\n';
    out += fence;
    out += '\n';
}

void append_step(std::string& out, const model::DeployStepRecord& step) {
    using model::as_str;
    // The stored index counts from zero and the heading from one: step_index 0 gives "### 1".
    out +=
        "### " + std::to_string(step.step_index + 1) + " \u2014 " + context::redact_url_queries(step.summary) + "\n\n";
    out += "- Status: **" + std::string(as_str(step.status)) + "** \u00b7 Risk: `" + std::string(as_str(step.risk)) +
           "` \u00b7 Target: `" + std::string(as_str(step.target)) + "`\n";
    // The test is for presence, not value, so an exit code of 0 is printed while a step without
    // one has no such line.
    if (step.exit_code)
        out += "- Exit code: `" + std::to_string(*step.exit_code) + "`\n";
    if (step.duration_ms)
        out += "- Duration: " + std::to_string(*step.duration_ms) + " ms\n";
    // The blank line ends the bullet list, so the command's fence starts a block of its own.
    out += '\n';
    out += fence;
    out += context::redact_url_queries(step.command);
    out += '\n';
    out += fence;
    out += '\n';
    output_block(out, "stdout", step.stdout_text);
    output_block(out, "stderr", step.stderr_text);
    if (step.error_message)
        out += "**Error:** " + *step.error_message + "\n\n";
}

} // namespace

std::string format_epoch(std::int64_t seconds) {
    return std::to_string(seconds);
}

std::string truncate_block(std::string_view text) {
    // The limit counts characters but the comparison below counts bytes; equal sizes mean that
    // nothing was cut. So 8192 two-byte characters, 16384 bytes, come back whole, while 8193 ASCII
    // characters lose one and gain the note.
    const std::string_view kept = json::first_characters(text, block_limit_characters);
    if (kept.size() == text.size())
        return std::string(text);
    return std::string(kept) + "\n\u2026 (truncated)";
}

std::string export_run_markdown(const model::DeployRun& run, const model::DeployProfile& profile) {
    std::string out = "# Deploy run \u2014 " + profile.settings.name + "\n\n";
    code_item(out, "Run id", run.id);
    out += "- **Kind:** " + std::string(model::as_str(run.kind)) + "\n";
    out += "- **Outcome:** " + std::string(model::as_str(run.outcome)) + "\n";
    out += "- **Started:** " + format_epoch(run.started_at) + "\n";
    // A run without a finish time simply has no such line; the optional revisions and the rollback
    // link below are handled alike.
    if (run.finished_at)
        out += "- **Finished:** " + format_epoch(*run.finished_at) + "\n";
    if (run.local_revision_at_start)
        code_item(out, "Local revision at start", *run.local_revision_at_start);
    if (run.live_revision_after)
        code_item(out, "Live revision after", *run.live_revision_after);
    if (run.rollback_of_run_id)
        code_item(out, "Rollback of run", *run.rollback_of_run_id);
    out += "- **Environment:** " + std::string(model::environment_name(profile.settings.environment)) + "\n";
    // The second line feed closes the list before the steps heading.
    out += "- **Sync strategy:** " + std::string(model::sync_strategy_name(profile.settings.sync_strategy)) + "\n\n";
    out += "## Steps\n\n";
    for (const auto& step : run.steps)
        append_step(out, step);
    return out;
}

std::string export_runs_markdown(const std::vector<model::DeployRun>& runs, const model::DeployProfile& profile) {
    std::string out = "# Deploy history \u2014 " + profile.settings.name + "\n\n";
    if (runs.empty())
        return out + "No runs recorded.\n";
    // The order is stated, not made: nothing here sorts, so the caller has to pass the newest run
    // first.
    out += std::to_string(runs.size()) + " run(s). Newest first.\n\n---\n\n";
    // Each run is rendered as a full document with its own top-level heading, and the rule after
    // it marks where the next begins.
    for (const auto& run : runs)
        out += export_run_markdown(run, profile) + "\n---\n\n";
    return out;
}

runtime::Task<Result<std::string>> export_single_run(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    // The run has to be loaded first because it names the profile. The pool is copied here and
    // moved only into the second call, its last use.
    auto loaded = co_await runs::get_run(pool, std::move(run_id));
    const auto run = CO_TRY(std::move(loaded));
    auto owner = co_await profiles::get_profile(std::move(pool), run.profile_id);
    const auto profile = CO_TRY(std::move(owner));
    co_return export_run_markdown(run, profile);
}

runtime::Task<Result<std::string>> export_profile_history(std::shared_ptr<storage::Pool> pool, std::string profile_id,
                                                          std::int64_t limit) {
    // Looking up the profile first makes an unknown id fail with the profile's error instead of
    // giving an empty history. The id is copied here since list_runs still needs it.
    auto owner = co_await profiles::get_profile(pool, profile_id);
    const auto profile = CO_TRY(std::move(owner));
    auto listed = co_await runs::list_runs(std::move(pool), std::move(profile_id), limit);
    const auto history = CO_TRY(std::move(listed));
    co_return export_runs_markdown(history, profile);
}

} // namespace services::deploy::audit_export
