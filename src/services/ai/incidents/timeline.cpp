// Session timeline statements, its Markdown form, the timeline probe and the events of a chat answer.
#include "services/ai/incidents/timeline.h"

#include <algorithm>

#include "log/log.h"
#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"
#include "services/ai/safety/redact.h"
#include "services/ai/store/store_audit.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"
#include "json/utf8.h"

namespace services::ai::timeline {

namespace {

// Stores terminal session events in a database table and turns them into listings, Markdown, probe
// text and JSON. The recording functions for chat answers and executed commands build an input and
// pass it to record_event, which trims, checks, redacts and stamps it before inserting the row.
// Both public listings go through one query helper that differs by column. The probe reads back
// through the same listing, then adds recent commands and audit entries from the context pack and
// the audit store. Database work runs as lambdas handed to the pool, which borrow locals of the
// awaiting coroutine.
constexpr std::string_view timeline_log_target = "harbrek_terminal_lib::services::ai::timeline";

// Redacts a present text; true in `found` when a detector changed it.
std::optional<std::string> timeline_redacted(const std::optional<std::string>& text, bool& found) {
    // An unset text stays unset and leaves `found` untouched, so the column is written as NULL and
    // not as an empty string.
    if (!text)
        return std::nullopt;
    // `found` is set but never cleared here, so a caller can pass one flag through several calls
    // and learn whether any of them had a hit.
    auto result = redact::redact(*text);
    if (!result.hits.empty())
        found = true;
    return std::move(result.text);
}

// The newest rows whose `column` equals the key, read newest first and answered oldest first. The
// rowid breaks ties of one second in the order the rows were inserted.
runtime::Task<Result<std::vector<TimelineEvent>>>
list_timeline_by(std::shared_ptr<storage::Pool> pool, std::string_view column, std::string key, std::uint32_t limit) {
    // Trimming here matches the trimming record_event applies to a session id before storing it,
    // so an id with stray spaces still finds its rows.
    key = std::string(storage::models::trim(key));
    if (key.empty())
        co_return std::vector<TimelineEvent>{};
    // Widened to a signed 64-bit value because it is bound as the statement's LIMIT parameter
    // below.
    const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, timeline_list_max);
    // The column name is joined into the SQL text because a placeholder can stand for a value but
    // not for an identifier. Both callers pass a literal; a name that comes from outside must
    // never reach this parameter. The key itself is bound.
    const std::string sql = "SELECT id, session_id, conversation_id, run_id, event_type, title, detail, command, "
                            "host_label, redacted, created_at FROM ai_timeline_events WHERE " +
                            std::string(column) + " = ? ORDER BY created_at DESC, rowid DESC LIMIT ?";
    // Captures by reference, which holds because the coroutine awaits the run below and so keeps
    // `sql`, `key` and `bounded` alive in its frame until the query is done.
    auto select_rows = [&](storage::Connection& connection) -> Result<std::vector<TimelineEvent>> {
        auto select = TRY(connection.prepare(sql));
        select.bind(1, key).bind(2, bounded);
        std::vector<TimelineEvent> events;
        while (TRY(select.step())) {
            // The column numbers follow the SELECT list, and the values fill TimelineEvent in its
            // declaration order. Adding or moving a field means changing the struct, the SELECT
            // list and these indexes together.
            events.push_back({select.column_text(0), select.column_text(1), select.column_optional_text(2),
                              select.column_optional_text(3), select.column_text(4), select.column_text(5),
                              select.column_optional_text(6), select.column_optional_text(7),
                              select.column_optional_text(8), select.column_int64(9) != 0, select.column_int64(10)});
        }
        // The descending query makes LIMIT keep the newest rows; the reversal then restores
        // reading order. With stamps 10, 11 and 12 and a limit of 2, the query reads 12, 11 and
        // the answer is 11, 12.
        std::reverse(events.begin(), events.end());
        return events;
    };
    co_return co_await pool->run(std::move(select_rows));
}

constexpr std::string_view probe_tool_name = "session_timeline";

// Matches by substring, so a prefix or suffix around one of the three words still counts.
bool is_probe_audit_action(std::string_view action) {
    return action.find("plan_execute") != std::string_view::npos ||
           action.find("plan_approve") != std::string_view::npos || action.find("chat") != std::string_view::npos;
}

} // namespace

// Builds the full event first and inserts it afterwards, so the value answered holds the same
// trimmed and redacted texts as the row. Both checks run before the pool is used, so a refused
// input writes nothing.
runtime::Task<Result<TimelineEvent>> record_event(std::shared_ptr<storage::Pool> pool, TimelineRecordInput input) {
    TimelineEvent event;
    event.session_id = std::string(storage::models::trim(input.session_id));
    if (event.session_id.empty())
        co_return std::unexpected(AppError::validation("session_id is required."));
    event.title = std::string(storage::models::trim(input.title));
    if (event.title.empty())
        co_return std::unexpected(AppError::validation("title is required."));
    // Unlike the session id and the title, a blank event type is accepted and stored as an empty
    // string.
    event.event_type = std::string(storage::models::trim(input.event_type));
    // Both calls share event.redacted, so a hit in the detail stays recorded even when the command
    // has none.
    event.detail = timeline_redacted(input.detail, event.redacted);
    event.command = timeline_redacted(input.command, event.redacted);
    event.conversation_id = std::move(input.conversation_id);
    event.run_id = std::move(input.run_id);
    event.host_label = std::move(input.host_label);
    // Stamped before the insert is handed to the pool, so time spent waiting for a connection does
    // not shift the event's time.
    event.created_at = pool->clock().now_or_zero();
    event.id = storage::models::new_uuid();

    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_timeline_events (id, session_id, conversation_id, run_id, event_type, title, detail, "
            "command, host_label, redacted, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Bind positions follow the column list of the INSERT. An unset optional has to reach the
        // database as NULL, since the listing reads these columns back as optional texts.
        insert.bind(1, event.id).bind(2, event.session_id).bind(3, event.conversation_id).bind(4, event.run_id);
        insert.bind(5, event.event_type).bind(6, event.title).bind(7, event.detail).bind(8, event.command);
        // The flag is stored as 1 or 0, and the listing reads any non-zero value as true.
        insert.bind(9, event.host_label).bind(10, std::int64_t{event.redacted ? 1 : 0}).bind(11, event.created_at);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    if (!inserted)
        co_return std::unexpected(std::move(inserted.error()));
    co_return event;
}

runtime::Task<Result<std::vector<TimelineEvent>>> list_events(std::shared_ptr<storage::Pool> pool,
                                                              std::string session_id, std::uint32_t limit) {
    co_return co_await list_timeline_by(std::move(pool), "session_id", std::move(session_id), limit);
}

runtime::Task<Result<std::vector<TimelineEvent>>> list_events_for_run(std::shared_ptr<storage::Pool> pool,
                                                                      std::string run_id, std::uint32_t limit) {
    co_return co_await list_timeline_by(std::move(pool), "run_id", std::move(run_id), limit);
}

std::string format_timestamp(std::int64_t seconds) {
    // A stamp of 0 is what the clock gives when it fails, so it is shown as unknown and not as a
    // moment in 1970.
    if (seconds <= 0)
        return "unknown";
    return std::to_string(seconds);
}

std::string format_events_markdown(const std::vector<TimelineEvent>& events, std::string_view title,
                                   const runtime::Clock& clock) {
    std::string out = "# " + std::string(title) + "\n\n";
    out += "Generated: " + format_timestamp(clock.now_or_zero()) + "\n\n";
    // Leaves before the section heading is written, so an empty document has the title, the stamp
    // and one line of notice.
    if (events.empty()) {
        out += "_No timeline events recorded._\n";
        return out;
    }
    out += "## Timeline\n\n";
    for (const auto& event : events) {
        // An event titled "Deploy" stamped 1700000000 gives the heading "### 1700000000 — Deploy".
        out += "### " + format_timestamp(event.created_at) + " \u2014 " + event.title + "\n";
        out += "- **Type:** " + event.event_type + "\n";
        if (event.host_label)
            out += "- **Host:** " + *event.host_label + "\n";
        if (event.command)
            out += "- **Command:** `" + *event.command + "`\n";
        // The leading newline leaves a blank line after the list items, so Markdown shows the
        // detail as its own paragraph and not as part of the last item.
        if (event.detail)
            out += "\n" + *event.detail + "\n";
        out += "\n";
    }
    return out;
}

// Gathers everything into one text inside a single tool result. A missing session is answered as a
// normal result with an explanation, while a failed read of events or audit ends the probe with
// that error and drops the text built so far.
runtime::Task<Result<std::vector<tools::executor::ToolResult>>> run_timeline_probes(std::shared_ptr<storage::Pool> pool,
                                                                                    model::ContextPack pack) {
    using Results = std::vector<tools::executor::ToolResult>;
    if (!pack.session || !pack.session->session_id)
        co_return Results{{std::string(probe_tool_name),
                           "No active session \u2014 timeline events require a focused terminal session."}};
    // A blank id is kept as it stands; it finds no events.
    std::string session_id(storage::models::trim(*pack.session->session_id));
    if (session_id.empty())
        session_id = *pack.session->session_id;

    // The pool pointer is copied, not moved, because the audit read further down needs it again.
    auto listed = co_await list_events(pool, session_id, probe_event_limit);
    if (!listed)
        co_return std::unexpected(std::move(listed.error()));
    // The count is the number of events listed, so it stops at probe_event_limit even when the
    // session holds more.
    std::string text = "Session timeline (" + session_id + ", " + std::to_string(listed->size()) + " events):\n\n";
    for (const auto& event : *listed) {
        text += "- [" + format_timestamp(event.created_at) + "] " + event.title + " (" + event.event_type + ")";
        if (event.command)
            text += " \u00b7 cmd=" + *event.command;
        text += "\n";
        if (event.detail)
            text += "    " + std::string(json::first_characters(*event.detail, probe_detail_characters)) + "\n";
    }
    if (listed->empty()) {
        text += "No timeline events recorded yet for this session.\n";
        text += "Events are captured when you chat, approve plans, or run commands.\n";
    }
    if (!pack.recent_commands.empty()) {
        text += "\nRecent commands (scrollback heuristic):\n";
        // Takes lines from the front of the list: with 20 commands the first 12 are shown, with 5
        // all of them.
        const std::size_t shown = std::min(pack.recent_commands.size(), probe_command_lines);
        for (std::size_t i = 0; i < shown; ++i)
            text += "- " + pack.recent_commands[i] + "\n";
    }

    // Reads more entries than it shows, because the filter below discards actions unrelated to
    // plans or chat. The entries are not narrowed to this session, which is why the heading says
    // "global".
    auto audit = co_await store::list_audit(pool, probe_audit_read);
    if (!audit)
        co_return std::unexpected(std::move(audit.error()));
    // Holds pointers into the vector inside `audit`, which must stay unchanged until the lines
    // below are written.
    std::vector<const store::AuditEntry*> kept;
    for (const auto& entry : *audit) {
        if (kept.size() < probe_audit_shown && is_probe_audit_action(entry.action))
            kept.push_back(&entry);
    }
    if (!kept.empty()) {
        text += "\nRecent AI audit (global, last actions):\n";
        for (const auto* entry : kept)
            text += "- [" + format_timestamp(entry->created_at) + "] " + entry->action + " " +
                    entry->command.value_or("") + "\n";
    }
    co_return Results{{std::string(probe_tool_name), std::move(text)}};
}

runtime::Task<void> record_answer_events(std::shared_ptr<storage::Pool> pool, model::ContextPack pack,
                                         std::string conversation_id, std::string run_id,
                                         std::string conversation_title, std::vector<plan::Plan> plans) {
    // Without a session id there is nothing to attach events to, so the chat answer goes
    // unrecorded.
    if (!pack.session || !pack.session->session_id)
        co_return;
    const std::optional<std::string> host_label = pack.host ? pack.host->label : std::nullopt;
    const std::string count = std::to_string(plans.size());

    // The conversation and run ids are copied here because the plan event below still needs them
    // and moves them. When the host has no label, the session's title stands in for it on this
    // event.
    TimelineRecordInput chat{.session_id = *pack.session->session_id,
                             .event_type = "ai_chat",
                             .title = "AI " + pack.mode + " \u2014 " + conversation_title,
                             .host_label = host_label ? host_label : pack.session->title,
                             .conversation_id = conversation_id,
                             .run_id = run_id};
    if (!plans.empty())
        chat.detail = count + " plan(s) proposed";
    // Awaited before the plan event is recorded, so the chat row is inserted first and stays ahead
    // of it in a listing when both carry the same second. A failure is logged, and the plan event
    // is still tried.
    auto chat_recorded = co_await record_event(pool, std::move(chat));
    if (!chat_recorded)
        logging::debug(timeline_log_target, "ai_chat timeline event not recorded",
                       {{"error", chat_recorded.error().message}});
    if (plans.empty())
        co_return;

    std::string commands;
    // Joins the cards' commands into one text: "ls" and "df -h" become "ls; df -h". It is stored
    // as the event's detail, so it passes through redaction in record_event.
    for (const auto& card : plans) {
        if (!commands.empty())
            commands += "; ";
        commands += card.action.command;
    }
    TimelineRecordInput proposed{.session_id = *pack.session->session_id,
                                 .event_type = "plan_proposed",
                                 .title = count + " proposed plan(s)",
                                 .detail = std::move(commands),
                                 .host_label = host_label,
                                 .conversation_id = std::move(conversation_id),
                                 .run_id = std::move(run_id)};
    auto proposed_recorded = co_await record_event(pool, std::move(proposed));
    if (!proposed_recorded)
        logging::debug(timeline_log_target, "plan_proposed timeline event not recorded",
                       {{"error", proposed_recorded.error().message}});
}

// Unlike record_answer_events, hands a failed recording back to the caller and does not log it.
// The stored event itself is dropped, and its conversation id is left unset.
runtime::Task<Result<void>> record_executed_command(std::shared_ptr<storage::Pool> pool, std::string session_id,
                                                    std::string plan_id, std::string command,
                                                    std::optional<std::string> host_label,
                                                    std::optional<std::string> run_id) {
    TimelineRecordInput input{.session_id = std::move(session_id),
                              .event_type = "command_executed",
                              .title = "Approved command executed",
                              .detail = "plan_id=" + plan_id,
                              .command = std::move(command),
                              .host_label = std::move(host_label),
                              .run_id = std::move(run_id)};
    auto recorded = co_await record_event(std::move(pool), std::move(input));
    if (!recorded)
        co_return std::unexpected(std::move(recorded.error()));
    co_return Result<void>{};
}

} // namespace services::ai::timeline

// The optional texts go through json::encode, so an unset one keeps its key with a null value and
// readers see the same set of keys for each event.
json::Record
json::Codec<services::ai::timeline::TimelineEvent>::encode(const services::ai::timeline::TimelineEvent& event) {
    json::Record out = json::Record::object();
    out["id"] = event.id;
    out["sessionId"] = event.session_id;
    out["conversationId"] = json::encode(event.conversation_id);
    out["runId"] = json::encode(event.run_id);
    out["eventType"] = event.event_type;
    out["title"] = event.title;
    out["detail"] = json::encode(event.detail);
    out["command"] = json::encode(event.command);
    out["hostLabel"] = json::encode(event.host_label);
    out["redacted"] = event.redacted;
    out["createdAt"] = event.created_at;
    return out;
}
