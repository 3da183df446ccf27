// Shared snippet statements and JSON forms.
#include "services/enterprise/shared_snippets.h"

#include <utility>

#include "json/json.h"
#include "storage/models/list_column.h"
#include "services/enterprise/org_settings.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace services::enterprise {

namespace {

// Shared by the lookup, the update and the delete, so an unknown id gives the same error in all
// three.
constexpr std::string_view snippet_record_name = "Shared snippet";

// The columns as they are written: name and command trimmed, a blank description as none, and
// the time of the write.
struct Columns {
    // Not empty once columns_for has returned, because validation has refused blank texts.
    std::string name;
    std::string command;
    std::optional<std::string> description;
    // The whole list as the one text that list_to_column makes; read_snippets turns it back with
    // list_from_column.
    std::string tags;
    // Set on create and on update alike, so it tells the time of the last write.
    std::int64_t updated_at = 0;
};

// Validates the input, then reads the clock; nothing is written before both pass.
Result<Columns> columns_for(EnterpriseSharedSnippetInput input, const runtime::Clock& clock) {
    // Comes before the moves below, which empty the input. It also means that the value_or("")
    // fallbacks do not come into play for name and command.
    TRY(validate_shared_snippet_input(input));
    const auto now = TRY(clock.now());
    return Columns{
        .name = optional_trim(std::move(input.name)).value_or(""),
        .command = optional_trim(std::move(input.command)).value_or(""),
        .description = optional_trim(std::move(input.description)),
        .tags = storage::models::list_to_column(input.tags),
        .updated_at = now,
    };
}

// The one place where rows become snippets; the lookup by id goes through it too, so a new column
// is read here for both.
Result<std::vector<EnterpriseSharedSnippet>> read_snippets(storage::Connection& connection) {
    // NOCASE folds ASCII letters only: "backup" sorts before "Deploy", but names with other
    // letters sort by their bytes. Names that differ just in case come in no fixed order.
    auto select = TRY(connection.prepare("SELECT id, name, command, description, tags, updated_at "
                                         "FROM enterprise_shared_snippets ORDER BY name COLLATE NOCASE ASC"));
    std::vector<EnterpriseSharedSnippet> snippets;
    // A step that fails midway returns its error and drops the rows read so far, so a shortened
    // list is not mistaken for the full one. An empty table gives an empty list.
    while (TRY(select.step()))
        snippets.push_back({
            .id = select.column_text(0),
            .name = select.column_text(1),
            .command = select.column_text(2),
            .description = select.column_optional_text(3),
            .tags = storage::models::list_from_column(select.column_text(4)),
            .updated_at = select.column_int64(5),
        });
    return snippets;
}

} // namespace

// The name is tested first, so an input with both texts blank reports the name. It works on
// trimmed copies and leaves the input unchanged; the trimming for storage happens in columns_for.
Result<void> validate_shared_snippet_input(const EnterpriseSharedSnippetInput& input) {
    if (!optional_trim(input.name))
        return std::unexpected(AppError::validation("Shared snippet name is required."));
    if (!optional_trim(input.command))
        return std::unexpected(AppError::validation("Shared snippet command is required."));
    return {};
}

runtime::Task<Result<std::vector<EnterpriseSharedSnippet>>> list_shared_snippets(std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) { return read_snippets(connection); };
    co_return co_await pool->run(std::move(work));
}

// Reads the full list and searches it, which keeps one statement and one row mapping for both
// uses; the cost grows with the number of snippets.
runtime::Task<Result<EnterpriseSharedSnippet>> get_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto listed = co_await list_shared_snippets(pool);
    auto snippets = CO_TRY(std::move(listed));
    for (auto& snippet : snippets) {
        // The list is a local of this coroutine, so the match can be moved out of it instead of
        // copied.
        if (snippet.id == id)
            co_return std::move(snippet);
    }
    co_return std::unexpected(AppError::not_found(snippet_record_name));
}

runtime::Task<Result<EnterpriseSharedSnippet>> create_shared_snippet(std::shared_ptr<storage::Pool> pool,
                                                                     EnterpriseSharedSnippetInput input) {
    // The input is moved away here; from now on only fields may be used.
    const auto fields = CO_TRY(columns_for(std::move(input), pool->clock()));
    // Made before the work runs and kept in the coroutine's frame, because the same id is needed
    // again to read the row back.
    const std::string id = "esh-" + storage::models::new_uuid();
    // The lambda refers to id and fields, which stay alive in the suspended frame until the run
    // has ended.
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO enterprise_shared_snippets (id, name, command, description, tags, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id)
            .bind(2, fields.name)
            .bind(3, fields.command)
            .bind(4, fields.description)
            .bind(5, fields.tags)
            .bind(6, fields.updated_at);
        // A plain run is enough: an insert adds its row or fails, so there is no case of an
        // unmatched id.
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(work));
    CO_TRY(inserted);
    // Reading back is a separate run on the pool; if the row is deleted in between, the answer is
    // not found although the insert succeeded.
    co_return co_await get_shared_snippet(pool, id);
}

runtime::Task<Result<EnterpriseSharedSnippet>>
update_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id, EnterpriseSharedSnippetInput input) {
    // Validation comes before the database is touched, so a bad input for an unknown id reports
    // the input, not the id.
    const auto fields = CO_TRY(columns_for(std::move(input), pool->clock()));
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE enterprise_shared_snippets "
                                             "SET name = ?, command = ?, description = ?, tags = ?, updated_at = ? "
                                             "WHERE id = ?"));
        update.bind(1, fields.name)
            .bind(2, fields.command)
            .bind(3, fields.description)
            .bind(4, fields.tags)
            .bind(5, fields.updated_at)
            .bind(6, id);
        // Refuses an id that matches no row; without it the update would change nothing and still
        // go on to the read.
        TRY(update.run_changing(snippet_record_name));
        return {};
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    co_return co_await get_shared_snippet(pool, id);
}

runtime::Task<Result<void>> delete_shared_snippet(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto work = [&](storage::Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM enterprise_shared_snippets WHERE id = ?"));
        remove.bind(1, id);
        // A second delete of the same id fails as not found, as its row is already gone.
        TRY(remove.run_changing(snippet_record_name));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

} // namespace services::enterprise

// Keys appear in the output in the order they are assigned here.
json::Record json::Codec<services::enterprise::EnterpriseSharedSnippet>::encode(
    const services::enterprise::EnterpriseSharedSnippet& snippet) {
    json::Record out = json::Record::object();
    out["id"] = snippet.id;
    out["name"] = snippet.name;
    out["command"] = snippet.command;
    out["description"] = json::encode(snippet.description);
    out["tags"] = json::encode(snippet.tags);
    out["updatedAt"] = snippet.updated_at;
    return out;
}

// Texts are taken as they come, untrimmed and possibly blank; create and update judge them through
// columns_for.
std::expected<services::enterprise::EnterpriseSharedSnippetInput, json::Error>
json::Codec<services::enterprise::EnterpriseSharedSnippetInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "EnterpriseSharedSnippetInput");
    services::enterprise::EnterpriseSharedSnippetInput input;
    reader.field("name", input.name);
    reader.field("command", input.command);
    reader.optional_field("description", input.description);
    // Left-out tags stay an empty list, and an update then replaces the stored tags with it.
    reader.defaulted_field("tags", input.tags);
    return reader.finish(std::move(input));
}
