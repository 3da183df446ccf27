// Audit trail statements.
#include "services/ai/store/store_audit.h"

#include <algorithm>

#include "services/ai/safety/redact.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::ai::store {

namespace {

// An absent text stays absent, so the trail still shows the difference between no command and a
// redacted one. Of the redaction result, only the text is kept.
std::optional<std::string> audit_redacted(std::optional<std::string> text) {
    if (!text)
        return std::nullopt;
    return redact::redact(*text).text;
}

} // namespace

runtime::Task<Result<void>> record_audit(std::shared_ptr<storage::Pool> pool,
                                         std::optional<std::string> conversation_id, std::optional<std::string> run_id,
                                         std::optional<std::string> plan_id, std::string action,
                                         std::optional<std::string> target_kind,
                                         std::optional<std::string> target_label, std::optional<std::string> command,
                                         std::string result_status) {
    const std::int64_t now = pool->clock().now_or_zero();
    const std::string id = storage::models::new_uuid();
    // Both values are overwritten before the insert is built. The lambda below refers to these
    // same variables, so it sees the redacted text; redacting after the pool call would store the
    // original.
    target_label = audit_redacted(std::move(target_label));
    command = audit_redacted(std::move(command));
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_audit (id, conversation_id, run_id, plan_id, action, target_kind, target_label, "
            "command, result_status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The values are bound in column order, with the id and time made here at 1 and 10.
        insert.bind(1, id).bind(2, conversation_id).bind(3, run_id).bind(4, plan_id).bind(5, action);
        insert.bind(6, target_kind).bind(7, target_label).bind(8, command).bind(9, result_status).bind(10, now);
        return insert.run();
    };
    co_return co_await pool->run(std::move(insert_row));
}

runtime::Task<Result<std::vector<AuditEntry>>> list_audit(std::shared_ptr<storage::Pool> pool, std::uint32_t limit) {
    // A limit of 0 becomes 1 and 500 becomes 200.
    const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, audit_list_max);
    auto select_rows = [&](storage::Connection& connection) -> Result<std::vector<AuditEntry>> {
        // Entries with an equal created_at are ordered by rowid, highest first, so the cut at the
        // limit is defined.
        auto select = TRY(connection.prepare(
            "SELECT id, conversation_id, run_id, plan_id, action, target_kind, target_label, command, "
            "result_status, created_at FROM ai_audit ORDER BY created_at DESC, rowid DESC LIMIT ?"));
        select.bind(1, bounded);
        std::vector<AuditEntry> entries;
        while (TRY(select.step())) {
            // Column 8 is result_status. It is tested before the row is read, and one missing
            // value drops the entries gathered so far and returns the error.
            if (select.is_null(8))
                return std::unexpected(AppError::database());
            // The fields are filled by position, so this list, the SELECT and the declaration
            // order of AuditEntry must agree. Several neighbours share a type, and swapping two of
            // them would still compile.
            entries.push_back({select.column_text(0), select.column_optional_text(1), select.column_optional_text(2),
                               select.column_optional_text(3), select.column_text(4), select.column_optional_text(5),
                               select.column_optional_text(6), select.column_optional_text(7), select.column_text(8),
                               select.column_int64(9)});
        }
        return entries;
    };
    co_return co_await pool->run(std::move(select_rows));
}

} // namespace services::ai::store

// Keys are written in the order they are assigned here. Optional texts pass through json::encode,
// which gives null for an absent one.
json::Record json::Codec<services::ai::store::AuditEntry>::encode(const services::ai::store::AuditEntry& entry) {
    json::Record out = json::Record::object();
    out["id"] = entry.id;
    out["conversationId"] = json::encode(entry.conversation_id);
    out["runId"] = json::encode(entry.run_id);
    out["planId"] = json::encode(entry.plan_id);
    out["action"] = entry.action;
    out["targetKind"] = json::encode(entry.target_kind);
    out["targetLabel"] = json::encode(entry.target_label);
    out["command"] = json::encode(entry.command);
    out["resultStatus"] = entry.result_status;
    out["createdAt"] = entry.created_at;
    return out;
}
