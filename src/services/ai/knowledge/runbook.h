// The runbook library: the user's saved procedures (a title, a Markdown body whose executable steps
// are fenced bash, sh or shell blocks of one command line each, and up to eight tags), kept in
// ai_runbooks, and their preparation into approval-gated plan cards, one per step, bound to the
// focused terminal session. Nothing here runs a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/knowledge/runbook_input.h"
#include "services/ai/plans/plan.h"

namespace storage {
class Pool;
}

namespace services::ai::plan {
class PlanRegistry;
}

namespace services::ai::runbook {

// One stored runbook. JSON keys in declaration order: id, title, body, tags, createdAt, updatedAt.
// Nothing edits a runbook, so updated_at always equals created_at.
struct RunbookEntry {
    std::string id{};
    std::string title{};
    std::string body{};
    std::vector<std::string> tags{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const RunbookEntry&) const = default;
};

// One table row as read: id, title, body, the tags column text, created_at, updated_at.
struct RunbookRow {
    std::string id{};
    std::string title{};
    std::string body{};
    std::string tags_text{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// What ai_runbook_prepare_execution receives (all four required; JSON form in commands/ai/ai_runbooks.h).
struct RunbookPrepareExecutionInput {
    std::string runbook_id{};
    std::string session_id{};
    std::string session_kind{};
    std::string target_label{};

    bool operator==(const RunbookPrepareExecutionInput&) const = default;
};

// A prepared runbook. JSON keys in declaration order: executionId, runbook, targetLabel,
// commandCount, plans, approvalRequired, dataBoundary.
struct RunbookExecutionPreview {
    std::string execution_id{};
    RunbookEntry runbook{};
    std::string target_label{};
    std::size_t command_count = 0;
    std::vector<plan::Plan> plans{};
    bool approval_required = true;
    std::string data_boundary{};

    bool operator==(const RunbookExecutionPreview&) const = default;
};

// Limits of a runbook's steps (those of its record: runbook_input.h).
inline constexpr std::size_t runbook_steps_max = 20;
inline constexpr std::size_t runbook_step_max_bytes = 2000;
// The characters of a body's first line a hit preview keeps.
inline constexpr std::size_t runbook_preview_chars = 120;

inline constexpr std::string_view runbook_data_boundary =
    "No command ran. Every runbook step is now an editable, target-bound Plan Card and requires its own approval.";

// The executable steps of a body (fenced_steps). VALIDATION for more than 20 steps, then, step by
// step, for one over 2,000 bytes or holding a control byte (a line feed among them: more than one
// line), or holding secret material. May be empty.
Result<std::vector<std::string>> extract_commands(std::string_view body);

// The entry of a row; a tags text that is not a JSON array of strings gives no tags.
RunbookEntry decode_row(RunbookRow row);

// "Matching runbooks:\n" and one "- **{title}** — {preview}\n" per entry, the preview being the
// body's first line (without a closing carriage return) cut to 120 characters; "" for no entries.
std::string format_runbook_hits(const std::vector<RunbookEntry>& entries);

// Validates, stores the runbook with a new id created now, and answers it as read back; then
// appends the "runbook_create" audit entry. A failed audit write is logged and the runbook still
// answered.
runtime::Task<Result<RunbookEntry>> create_runbook(std::shared_ptr<storage::Pool> pool, RunbookInput input);
// Every runbook, newest first.
runtime::Task<Result<std::vector<RunbookEntry>>> list_runbooks(std::shared_ptr<storage::Pool> pool);
// The runbook whose id is exactly this text; NOT_FOUND "Runbook was not found.".
runtime::Task<Result<RunbookEntry>> get_runbook(std::shared_ptr<storage::Pool> pool, std::string id);
// Removes the runbook of the trimmed id (NOT_FOUND "Runbook was not found." when none), then
// appends the "runbook_delete" audit entry; a failed audit write is logged and the removal stands.
runtime::Task<Result<void>> delete_runbook(std::shared_ptr<storage::Pool> pool, std::string id);
// The runbooks whose lower-cased title, body or some tag contains the trimmed, lower-cased query,
// newest first, at most `limit`; a blank query answers every runbook, unlimited.
runtime::Task<Result<std::vector<RunbookEntry>>> search_runbooks(std::shared_ptr<storage::Pool> pool,
                                                                 std::string query, std::size_t limit);

// Turns the runbook's steps into one plan card each, bound to the given session, and records the
// preparation as a completed "runbook_prepare" run with one "runbook_prepared" event and a
// "needs_approval" audit entry; then the cards wait in the registry for the user's decision on
// each. Nothing is written or issued when the input, the runbook or its steps are refused, nor
// issued when a record fails. `registry` must outlive the returned task.
runtime::Task<Result<RunbookExecutionPreview>> prepare_execution(std::shared_ptr<storage::Pool> pool,
                                                                 plan::PlanRegistry& registry,
                                                                 RunbookPrepareExecutionInput input);

} // namespace services::ai::runbook

// JSON forms, defined in runbook.cpp so nlohmann's full header stays out of here.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::runbook::RunbookEntry> {
    static nlohmann::ordered_json encode(const services::ai::runbook::RunbookEntry& entry);
};

template <> struct json::Codec<services::ai::runbook::RunbookExecutionPreview> {
    static nlohmann::ordered_json encode(const services::ai::runbook::RunbookExecutionPreview& preview);
};
