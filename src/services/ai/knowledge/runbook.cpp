// The step rules, the ai_runbooks statements, the search and the hit text.
#include "services/ai/knowledge/runbook.h"

#include <algorithm>

#include "log/log.h"
#include "services/ai/plans/plan_json.h"
#include "services/ai/safety/command_text.h"
#include "services/ai/safety/redact.h"
#include "services/ai/store/store_audit.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"
#include "json/utf8.h"

namespace services::ai::runbook {

namespace {

constexpr std::string_view runbook_log_target = "harbrek_terminal_lib::services::ai::runbook";
constexpr std::string_view runbook_record_name = "Runbook";
// runbook_row reads these columns by position, so both have to change together. The trailing space
// lets each query append its own clause.
constexpr std::string_view runbook_columns =
    "SELECT id, title, body, tags, created_at, updated_at FROM ai_runbooks ";

// The body's first line without the carriage return that ends it.
std::string_view runbook_first_line(std::string_view body) {
    // With no line feed, find answers npos and substr takes the whole body. The line is shorter
    // than the body only when a line feed was found, so just the carriage return of a CRLF pair is
    // dropped: "Restart\r\nnow" gives "Restart", while "Restart\r" stays as it is.
    std::string_view line = body.substr(0, body.find('\n'));
    if (line.size() < body.size() && line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

RunbookRow runbook_row(const storage::Statement& select) {
    return {select.column_text(0), select.column_text(1),  select.column_text(2),
            select.column_text(3), select.column_int64(4), select.column_int64(5)};
}

// Appends an audit entry about one runbook. The runbook change it reports is already done, so a
// failure to write it is logged and not passed on.
runtime::Task<void> audit_runbook_change(std::shared_ptr<storage::Pool> pool, std::string action,
                                         std::string runbook_id, std::string title) {
    // Every argument named first: temporaries inside a co_await are not safe with this compiler.
    std::optional<std::string> no_conversation;
    std::optional<std::string> no_run;
    // The runbook's id travels in the plan id argument, and the target kind "local_runbook" marks
    // the entry as being about a runbook. The id is copied because the warning below still needs
    // it.
    std::optional<std::string> plan_id = runbook_id;
    std::optional<std::string> target_kind = "local_runbook";
    std::optional<std::string> target_label = std::move(title);
    std::optional<std::string> no_command;
    std::string result_status = "completed";
    // action is passed without a move for the same reason: the log call reads it after the audit
    // call has finished.
    auto recorded = co_await store::record_audit(std::move(pool), std::move(no_conversation), std::move(no_run),
                                                 std::move(plan_id), action, std::move(target_kind),
                                                 std::move(target_label), std::move(no_command),
                                                 std::move(result_status));
    if (!recorded)
        logging::warn(runbook_log_target, "runbook audit entry was not written",
                      {{"action", action}, {"runbook_id", runbook_id}, {"error", recorded.error().message}});
}

} // namespace

// All or nothing: the count is checked first, then the steps in order, and the first refusal is
// returned with none of the steps. A body that yields no steps passes and gives an empty list, so
// a caller that needs at least one has to check for it.
Result<std::vector<std::string>> extract_commands(std::string_view body) {
    std::vector<std::string> steps = fenced_steps(body);
    if (steps.size() > runbook_steps_max)
        return std::unexpected(AppError::validation("Runbooks support at most 20 executable steps."));
    for (const std::string& step : steps) {
        // A line feed makes two lines, and any other control byte a line that the shell's line
        // editor turns into a command other than the one the card shows.
        if (step.size() > runbook_step_max_bytes || command_text::holds_control_byte(step))
            return std::unexpected(AppError::validation(std::string(runbook_step_refusal)));
        // The message does not quote the step, so the matched secret is not copied into the error.
        if (redact::contains_secret(step))
            return std::unexpected(
                AppError::validation("A runbook command appears to contain secret material and cannot be prepared."));
    }
    return steps;
}

RunbookEntry decode_row(RunbookRow row) {
    RunbookEntry entry{std::move(row.id), std::move(row.title), std::move(row.body), {}, row.created_at,
                       row.updated_at};
    // Tags that fail to parse or decode leave the empty list set above. One damaged row therefore
    // still appears in list_runbooks and can still be opened or deleted.
    if (auto parsed = json::parse(row.tags_text)) {
        if (auto tags = json::decode<std::vector<std::string>>(*parsed))
            entry.tags = std::move(*tags);
    }
    return entry;
}

// No entries give an empty text with no heading, so the caller can tell that there is nothing to
// append. Each entry takes one line, as in "- **Restart nginx** — Run on the web hosts".
std::string format_runbook_hits(const std::vector<RunbookEntry>& entries) {
    if (entries.empty())
        return {};
    std::string out = "Matching runbooks:\n";
    for (const RunbookEntry& entry : entries) {
        // Cut to the first line before the length limit, so a line feed in the body cannot break
        // the list item. The preview is a view into the entry's body and is copied only when
        // appended.
        const std::string_view preview = json::first_characters(runbook_first_line(entry.body), runbook_preview_chars);
        out += "- **" + entry.title + "** \u2014 " + std::string(preview) + "\n";
    }
    return out;
}

runtime::Task<Result<RunbookEntry>> create_runbook(std::shared_ptr<storage::Pool> pool, RunbookInput input) {
    // The input is moved into the check, so everything stored below comes from valid, never from
    // input.
    auto valid = validate_runbook_input(std::move(input));
    if (!valid)
        co_return std::unexpected(std::move(valid.error()));
    // A failing clock ends the creation before anything is written, where create_memory would go
    // on with a stamp of 0.
    auto now = pool->clock().now();
    if (!now)
        co_return std::unexpected(std::move(now.error()));
    const std::string id = storage::models::new_uuid();
    const std::string tags_text = json::write(json::encode(valid->tags));
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_runbooks (id, title, body, tags, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, valid->title).bind(3, valid->body).bind(4, tags_text);
        insert.bind(5, *now).bind(6, *now);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    if (!inserted)
        co_return std::unexpected(std::move(inserted.error()));
    // Answers the row as the table holds it. This is a second pool job, so a runbook deleted in
    // the meantime gives NOT_FOUND here.
    auto stored = co_await get_runbook(pool, id);
    if (!stored)
        co_return std::unexpected(std::move(stored.error()));
    // Has to come before the return below, which moves the entry whose id and title are copied
    // here. The audit task returns nothing, so a failed audit write does not turn a stored runbook
    // into an error.
    co_await audit_runbook_change(pool, "runbook_create", stored->id, stored->title);
    co_return std::move(*stored);
}

// Reads the whole table without a limit. search_runbooks relies on the order, newest edit first,
// to decide which matches fit under its own limit.
runtime::Task<Result<std::vector<RunbookEntry>>> list_runbooks(std::shared_ptr<storage::Pool> pool) {
    auto select_rows = [](storage::Connection& connection) -> Result<std::vector<RunbookEntry>> {
        auto select = TRY(connection.prepare(std::string(runbook_columns) + "ORDER BY updated_at DESC"));
        std::vector<RunbookEntry> entries;
        while (TRY(select.step()))
            entries.push_back(decode_row(runbook_row(select)));
        return entries;
    };
    co_return co_await pool->run(std::move(select_rows));
}

runtime::Task<Result<RunbookEntry>> get_runbook(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto select_row = [&](storage::Connection& connection) -> Result<RunbookEntry> {
        auto select = TRY(connection.prepare(std::string(runbook_columns) + "WHERE id = ? LIMIT 1"));
        select.bind(1, id);
        // Unlike get_memory, a missing row is an error here, which create_runbook and
        // delete_runbook pass on unchanged. The id is matched exactly as given.
        if (!TRY(select.step()))
            return std::unexpected(AppError::not_found(runbook_record_name));
        return decode_row(runbook_row(select));
    };
    co_return co_await pool->run(std::move(select_row));
}

runtime::Task<Result<void>> delete_runbook(std::shared_ptr<storage::Pool> pool, std::string id) {
    std::string trimmed_id(storage::models::trim(id));
    // The runbook is read before it is deleted because the audit entry needs its title, which is
    // gone with the row. This read also turns an unknown id into NOT_FOUND before any delete is
    // tried.
    auto found = co_await get_runbook(pool, std::move(trimmed_id));
    if (!found)
        co_return std::unexpected(std::move(found.error()));
    auto delete_row = [&](storage::Connection& connection) -> Result<void> {
        auto erase = TRY(connection.prepare("DELETE FROM ai_runbooks WHERE id = ?"));
        erase.bind(1, found->id);
        // If another caller removes the row after the read above, no row changes and this gives
        // NOT_FOUND, so the second caller writes no audit entry.
        return erase.run_changing(runbook_record_name);
    };
    auto deleted = co_await pool->run(std::move(delete_row));
    if (!deleted)
        co_return std::unexpected(std::move(deleted.error()));
    co_await audit_runbook_change(pool, "runbook_delete", found->id, found->title);
    co_return Result<void>{};
}

runtime::Task<Result<std::vector<RunbookEntry>>> search_runbooks(std::shared_ptr<storage::Pool> pool,
                                                                 std::string query, std::size_t limit) {
    // The trimmed query is one needle and is not split into words: "nginx restart" finds "Nginx
    // restart steps" but not "Restart nginx".
    const std::string needle = storage::models::to_lower(storage::models::trim(query));
    auto listed = co_await list_runbooks(std::move(pool));
    // Two cases leave here: a failed listing passes its error on, and a blank query returns the
    // full list without applying the limit.
    if (!listed || needle.empty())
        co_return listed;
    auto contains = [&](std::string_view text) {
        return storage::models::to_lower(text).find(needle) != std::string::npos;
    };
    std::vector<RunbookEntry> hits;
    for (RunbookEntry& entry : *listed) {
        // Tested before an entry is examined, so a limit of 0 gives no hits and the scan stops
        // once enough are held. The hits are the most recently edited matches, not the closest
        // ones.
        if (hits.size() >= limit)
            break;
        // One match is enough, and the title is tried first, so the body and tags are lowered only
        // when it fails. The entry is moved out after the test because contains reads it.
        if (contains(entry.title) || contains(entry.body) || std::any_of(entry.tags.begin(), entry.tags.end(), contains))
            hits.push_back(std::move(entry));
    }
    co_return hits;
}

} // namespace services::ai::runbook

// Keys are written in the order assigned. The tags go out as a JSON array, not as the text kept in
// the column.
json::Record json::Codec<services::ai::runbook::RunbookEntry>::encode(const services::ai::runbook::RunbookEntry& entry) {
    json::Record out = json::Record::object();
    out["id"] = entry.id;
    out["title"] = entry.title;
    out["body"] = entry.body;
    out["tags"] = json::encode(entry.tags);
    out["createdAt"] = entry.created_at;
    out["updatedAt"] = entry.updated_at;
    return out;
}

json::Record json::Codec<services::ai::runbook::RunbookExecutionPreview>::encode(
    const services::ai::runbook::RunbookExecutionPreview& preview) {
    json::Record out = json::Record::object();
    out["executionId"] = preview.execution_id;
    // Nested records go through their own codecs, so a key added to RunbookEntry's encoding also
    // shows up inside this preview.
    out["runbook"] = json::encode(preview.runbook);
    out["targetLabel"] = preview.target_label;
    out["commandCount"] = preview.command_count;
    out["plans"] = json::encode(preview.plans);
    out["approvalRequired"] = preview.approval_required;
    out["dataBoundary"] = preview.data_boundary;
    return out;
}
