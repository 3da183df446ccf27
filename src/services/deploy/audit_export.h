// Stored deploy runs as a Markdown document the user reads, copies or saves: one run with all of
// its steps, or the recent history of a profile. Reads the stores only; writes no file. URL query
// values in step summaries and commands are shown as [REDACTED].
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/model.h"
#include "services/deploy/runs.h"

namespace storage {
class Pool;
}

namespace services::deploy::audit_export {

inline constexpr std::int64_t default_history_limit = 25;
// A stdout or stderr block longer than this many characters is cut.
inline constexpr std::size_t block_limit_characters = 8192;

// The seconds as plain decimal text, "-" first when negative.
std::string format_epoch(std::int64_t seconds);
// The text unchanged up to block_limit_characters UTF-8 characters; otherwise its first ones, a
// line feed and "… (truncated)".
std::string truncate_block(std::string_view text);

// The document of one run, its steps in stored order; environment and sync strategy are the
// profile's current ones.
std::string export_run_markdown(const model::DeployRun& run, const model::DeployProfile& profile);
// "# Deploy history — <name>" with the runs in the order given, each followed by a rule; "No runs
// recorded." without any.
std::string export_runs_markdown(const std::vector<model::DeployRun>& runs, const model::DeployProfile& profile);

// The run under its own profile. NOT_FOUND "Deploy run was not found." or "Deploy profile was not
// found.".
runtime::Task<Result<std::string>> export_single_run(std::shared_ptr<storage::Pool> pool, std::string run_id);
// The profile's newest runs, the limit clamped by the run store to 1..200. NOT_FOUND "Deploy
// profile was not found.".
runtime::Task<Result<std::string>> export_profile_history(std::shared_ptr<storage::Pool> pool, std::string profile_id,
                                                          std::int64_t limit);

} // namespace services::deploy::audit_export
