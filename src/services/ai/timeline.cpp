// Session timeline statements and its Markdown form.
#include "services/ai/timeline.h"

#include <algorithm>

#include "services/ai/redact.h"
#include "services/ai/store_clock.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::ai::timeline {

namespace {

// Redacts a present text; true in `found` when a detector changed it.
std::optional<std::string> redacted_text(const std::optional<std::string>& text, bool& found) {
    // An absent text stays absent instead of turning into an empty string, and `found` is left as
    // it was.
    if (!text)
        return std::nullopt;
    auto result = redact::redact(*text);
    // The flag is set here but never cleared, so one flag can be passed through several calls and
    // still show a hit from an earlier one.
    if (!result.hits.empty())
        found = true;
    return std::move(result.text);
}

// The newest rows whose `column` equals the key, read newest first and answered oldest first. The
// rowid breaks ties of one second in the order the rows were inserted.
runtime::Task<Result<std::vector<TimelineEvent>>> list_by(std::shared_ptr<storage::Pool> pool, std::string_view column,
                                                          std::string key, std::uint32_t limit) {
    // record_event trims the session id before storing it, so the key is trimmed here too: " s1 "
    // finds the rows stored under "s1".
    key = std::string(storage::models::trim(key));
    // A blank key is answered with an empty list, as a success, without going to the pool.
    if (key.empty())
        co_return std::vector<TimelineEvent>{};
    // A limit of 0 becomes 1 and one above timeline_list_max becomes timeline_list_max. The result
    // is widened to 64 bits for the bind below.
    const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, timeline_list_max);
    // SQL cannot bind a column name as a parameter, so it is joined into the statement. The
    // callers pass fixed literals for it; a new caller must do the same, while the key itself goes
    // in through the placeholder.
    const std::string sql = "SELECT id, session_id, conversation_id, run_id, event_type, title, detail, command, "
                            "host_label, redacted, created_at FROM ai_timeline_events WHERE " +
                            std::string(column) + " = ? ORDER BY created_at DESC, rowid DESC LIMIT ?";
    // Captures by reference, so `sql`, `key` and `bounded` must outlive the query. They do because
    // the coroutine awaits the pool's run below and keeps its frame until that ends.
    auto select_rows = [&](storage::Connection& connection) -> Result<std::vector<TimelineEvent>> {
        auto select = TRY(connection.prepare(sql));
        select.bind(1, key).bind(2, bounded);
        std::vector<TimelineEvent> events;
        while (TRY(select.step())) {
            // Values are read by position: the indexes follow the SELECT list, starting at 0, and
            // the order must match TimelineEvent's fields. Changing a column means changing both.
            events.push_back({select.column_text(0), select.column_text(1), select.column_optional_text(2),
                              select.column_optional_text(3), select.column_text(4), select.column_text(5),
                              select.column_optional_text(6), select.column_optional_text(7),
                              select.column_optional_text(8), select.column_int64(9) != 0, select.column_int64(10)});
        }
        // Descending order is needed for LIMIT to keep the newest rows, and the reversal restores
        // time order. With times 10, 20, 30 and limit 2, the query reads 30, 20 and the caller
        // gets 20, 30.
        std::reverse(events.begin(), events.end());
        return events;
    };
    co_return co_await pool->run(std::move(select_rows));
}

} // namespace

// Validates first, then redacts, stamps and inserts, and hands back the same event that was
// written, so the caller sees the redacted texts and the new id without reading the row again.
runtime::Task<Result<TimelineEvent>> record_event(std::shared_ptr<storage::Pool> pool, TimelineRecordInput input) {
    TimelineEvent event;
    event.session_id = std::string(storage::models::trim(input.session_id));
    if (event.session_id.empty())
        co_return std::unexpected(AppError::validation("session_id is required."));
    event.title = std::string(storage::models::trim(input.title));
    if (event.title.empty())
        co_return std::unexpected(AppError::validation("title is required."));
    event.event_type = std::string(storage::models::trim(input.event_type));
    // Both calls share the event's flag, so a hit in either the detail or the command marks the
    // whole event. Redaction comes before the insert, which binds the resulting texts and not the
    // input's.
    event.detail = redacted_text(input.detail, event.redacted);
    event.command = redacted_text(input.command, event.redacted);
    event.conversation_id = std::move(input.conversation_id);
    event.run_id = std::move(input.run_id);
    event.host_label = std::move(input.host_label);
    event.created_at = store::now_or_zero();
    event.id = storage::models::new_uuid();

    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_timeline_events (id, session_id, conversation_id, run_id, event_type, title, detail, "
            "command, host_label, redacted, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Bind positions start at 1 and follow the column list of the statement, so a new column
        // needs its name, a placeholder and a bind at the same position.
        insert.bind(1, event.id).bind(2, event.session_id).bind(3, event.conversation_id).bind(4, event.run_id);
        insert.bind(5, event.event_type).bind(6, event.title).bind(7, event.detail).bind(8, event.command);
        // The flag is stored as 0 or 1, and list_by turns it back into a bool by comparing with 0.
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
    co_return co_await list_by(std::move(pool), "session_id", std::move(session_id), limit);
}

runtime::Task<Result<std::vector<TimelineEvent>>> list_events_for_run(std::shared_ptr<storage::Pool> pool,
                                                                      std::string run_id, std::uint32_t limit) {
    co_return co_await list_by(std::move(pool), "run_id", std::move(run_id), limit);
}

// Gives the plain count of seconds, not a calendar date: 1700000000 becomes "1700000000", while 0
// and negative values become "unknown".
std::string format_timestamp(std::int64_t seconds) {
    if (seconds <= 0)
        return "unknown";
    return std::to_string(seconds);
}

// Keeps the order of the events it is given; a list from list_by therefore reads from oldest to
// newest.
std::string format_events_markdown(const std::vector<TimelineEvent>& events, std::string_view title) {
    std::string out = "# " + std::string(title) + "\n\n";
    out += "Generated: " + format_timestamp(store::now_or_zero()) + "\n\n";
    // Returns before the "## Timeline" heading, so an empty session has a title, the generation
    // time and the note.
    if (events.empty()) {
        out += "_No timeline events recorded._\n";
        return out;
    }
    out += "## Timeline\n\n";
    for (const auto& event : events) {
        out += "### " + format_timestamp(event.created_at) + " \u2014 " + event.title + "\n";
        out += "- **Type:** " + event.event_type + "\n";
        if (event.host_label)
            out += "- **Host:** " + *event.host_label + "\n";
        if (event.command)
            out += "- **Command:** `" + *event.command + "`\n";
        // The line feed in front leaves a blank line after the bullets; without it Markdown would
        // read the detail as a continuation of the last bullet.
        if (event.detail)
            out += "\n" + *event.detail + "\n";
        out += "\n";
    }
    return out;
}

} // namespace services::ai::timeline

// The optional fields go through json::encode, while the required ones are assigned directly. The
// creation time stays a number here, unlike in the Markdown form, where 0 reads "unknown".
json::Record json::Codec<services::ai::timeline::TimelineEvent>::encode(const services::ai::timeline::TimelineEvent& event) {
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
