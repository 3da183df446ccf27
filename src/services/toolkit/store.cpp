// The ai_toolkit_installs statements and the one row decoder.
#include "services/toolkit/store.h"

#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/models/list_column.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::toolkit::store {

namespace {

constexpr std::string_view toolkit_record_name = "Toolkit";
// columns_of reads these columns by position, so a column added, removed or moved here needs the
// same change there. Signature comes before enabled, unlike in the INSERT below and in the
// record's fields.
constexpr std::string_view select_toolkits =
    "SELECT id, manifest_id, name, version, source_path, permissions_json, contributes_json, snippet_ids_json, "
    "signature, enabled, loaded_at, created_at, updated_at FROM ai_toolkit_installs";

ToolkitColumns columns_of(const storage::Statement& row) {
    return ToolkitColumns{
        .id = row.column_text(0),
        .manifest_id = row.column_text(1),
        .name = row.column_text(2),
        .version = row.column_text(3),
        .source_path = row.column_text(4),
        .permissions_json = row.column_text(5),
        .contributes_json = row.column_text(6),
        .snippet_ids_json = row.column_text(7),
        .signature = row.column_optional_text(8),
        .enabled = row.column_int64(9),
        .loaded_at = row.column_int64(10),
        .created_at = row.column_int64(11),
        .updated_at = row.column_int64(12),
    };
}

// Expects at most one row: a first step without a row means the id is unknown and becomes the
// not-found error, while database errors pass through TRY unchanged.
Result<manifest::InstalledToolkit> read_toolkit(storage::Connection& connection, const std::string& id) {
    auto select = TRY(connection.prepare(std::string(select_toolkits) + " WHERE id = ? LIMIT 1"));
    select.bind(1, id);
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found(toolkit_record_name));
    return decode_row(columns_of(select));
}

Result<std::vector<manifest::InstalledToolkit>> read_toolkits(storage::Connection& connection) {
    // Rows with the same updated_at come in no defined order, as nothing else breaks the tie.
    auto select = TRY(connection.prepare(std::string(select_toolkits) + " ORDER BY updated_at DESC"));
    // The columns are copied out while stepping, as they belong to the current row, and decoded
    // only after the last step. A row that fails to decode therefore ends the listing after the
    // whole table has been read.
    std::vector<ToolkitColumns> rows;
    while (TRY(select.step()))
        rows.push_back(columns_of(select));
    std::vector<manifest::InstalledToolkit> toolkits;
    toolkits.reserve(rows.size());
    for (auto& row : rows)
        toolkits.push_back(TRY(decode_row(std::move(row))));
    return toolkits;
}

// The column list has 14 names but only 13 placeholders, because enabled is the literal 1. From
// there on the bind numbers run one behind the column positions: signature is the eleventh column
// and the tenth bind.
Result<void> write_toolkit(storage::Connection& connection, const NewToolkitRow& row) {
    auto insert = TRY(connection.prepare(
        "INSERT INTO ai_toolkit_installs (id, manifest_id, name, version, source_path, manifest_json, "
        "permissions_json, contributes_json, snippet_ids_json, enabled, signature, loaded_at, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)"));
    insert.bind(1, row.id)
        .bind(2, row.manifest_id)
        .bind(3, row.name)
        .bind(4, row.version)
        .bind(5, row.source_path)
        .bind(6, row.manifest_json)
        .bind(7, row.permissions_json)
        .bind(8, row.contributes_json)
        .bind(9, row.snippet_ids_json)
        .bind(10, row.signature)
        .bind(11, row.loaded_at)
        .bind(12, row.created_at)
        .bind(13, row.updated_at);
    return insert.run();
}

Result<void> delete_toolkit(storage::Connection& connection, const std::string& id) {
    auto erase = TRY(connection.prepare("DELETE FROM ai_toolkit_installs WHERE id = ?"));
    erase.bind(1, id);
    // Passing the record name lets a delete that matched no row answer with the same not-found
    // error as a failed read.
    return erase.run_changing(toolkit_record_name);
}

} // namespace

Result<manifest::InstalledToolkit> decode_row(ToolkitColumns columns) {
    // The parser's own error is replaced, because its message speaks of a manifest.json file while
    // the fault here lies in a stored column.
    auto permissions = manifest::parse_permissions(columns.permissions_json);
    if (!permissions)
        return std::unexpected(AppError::validation("Stored toolkit permissions are invalid."));
    auto contributes = manifest::parse_contributes(columns.contributes_json);
    if (!contributes)
        return std::unexpected(AppError::validation("Stored toolkit contributions are invalid."));
    // Must be worked out before the signature is moved into the record below. A stored signature
    // of spaces only counts as unsigned, though its text is still handed on as it is. No signature
    // is checked here, hence the status "present_unverified".
    const bool signed_row = columns.signature && !storage::models::trim(*columns.signature).empty();
    return manifest::InstalledToolkit{
        .id = std::move(columns.id),
        .manifest_id = std::move(columns.manifest_id),
        .name = std::move(columns.name),
        .version = std::move(columns.version),
        .source_path = std::move(columns.source_path),
        .permissions = std::move(*permissions),
        .contributes = std::move(*contributes),
        .snippet_ids = storage::models::list_from_column(columns.snippet_ids_json),
        .enabled = columns.enabled != 0,
        .signature = std::move(columns.signature),
        .signature_status = signed_row ? "present_unverified" : "unsigned",
        .loaded_at = columns.loaded_at,
        .created_at = columns.created_at,
        .updated_at = columns.updated_at,
    };
}

runtime::Task<Result<void>> insert_toolkit(std::shared_ptr<storage::Pool> pool, NewToolkitRow row) {
    // The lambda refers to the row parameter, which lives in the coroutine's frame and so stays
    // valid until the awaited work is done. The pool and row are taken by value for that reason;
    // reference parameters could dangle across the suspension.
    auto work = [&](storage::Connection& connection) { return write_toolkit(connection, row); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<manifest::InstalledToolkit>> get_toolkit(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto work = [&](storage::Connection& connection) { return read_toolkit(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<manifest::InstalledToolkit>>> list_installed_toolkits(
    std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) { return read_toolkits(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::vector<std::string>>> unload_toolkit(std::shared_ptr<storage::Pool> pool, std::string id) {
    // The row has to be read first, since its snippet ids are gone once it is deleted. It is also
    // decoded here, so a row with unreadable permissions or contributions fails at this point and
    // is not deleted.
    auto read = co_await get_toolkit(pool, id);
    auto toolkit = CO_TRY(std::move(read));
    auto work = [&](storage::Connection& connection) { return delete_toolkit(connection, id); };
    // Reading and deleting are two separate runs on the pool, so another unload may remove the row
    // in between. The delete then reports not found, and the snippet ids are handed out only by
    // the call that removed the row.
    auto deleted = co_await pool->run(std::move(work));
    CO_TRY(deleted);
    co_return std::move(toolkit.snippet_ids);
}

runtime::Task<Result<std::vector<ToolkitPromptEntry>>> list_toolkit_prompts(std::shared_ptr<storage::Pool> pool) {
    auto listed = co_await list_installed_toolkits(pool);
    const auto toolkits = CO_TRY(std::move(listed));
    std::vector<ToolkitPromptEntry> entries;
    for (const auto& toolkit : toolkits) {
        // Both conditions are needed: a toolkit that contributes prompts without asking for the
        // prompts permission is left out silently, with no error. The same holds for a disabled
        // one.
        if (!toolkit.enabled || !toolkit.permissions.prompts)
            continue;
        for (const auto& prompt : toolkit.contributes.prompts)
            entries.push_back({.toolkit_id = toolkit.manifest_id,
                               .prompt_id = prompt.id,
                               .label = prompt.label,
                               .text = prompt.text});
    }
    co_return entries;
}

} // namespace services::toolkit::store

// The record keeps its keys in the order they are first assigned, so the order of these statements
// is the order of the JSON output. Moving one changes what is written.
json::Record json::Codec<services::toolkit::manifest::InstalledToolkit>::encode(
    const services::toolkit::manifest::InstalledToolkit& toolkit) {
    namespace manifest = services::toolkit::manifest;
    json::Record out = json::Record::object();
    out["id"] = toolkit.id;
    out["manifestId"] = toolkit.manifest_id;
    out["name"] = toolkit.name;
    out["version"] = toolkit.version;
    out["sourcePath"] = toolkit.source_path;
    // The manifest's own written form, which keeps its key order when parsed as a record.
    out["permissions"] = json::Record::parse(manifest::write_permissions(toolkit.permissions));
    out["contributes"] = json::Record::parse(manifest::write_contributes(toolkit.contributes));
    out["snippetIds"] = json::encode(toolkit.snippet_ids);
    out["enabled"] = toolkit.enabled;
    out["signature"] = json::encode(toolkit.signature);
    out["signatureStatus"] = toolkit.signature_status;
    out["loadedAt"] = toolkit.loaded_at;
    out["createdAt"] = toolkit.created_at;
    out["updatedAt"] = toolkit.updated_at;
    return out;
}
