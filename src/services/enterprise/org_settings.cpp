// Reading and replacing the organization record.
#include "services/enterprise/org_settings.h"

#include <utility>

#include "storage/models/list_column.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::enterprise {

namespace {

// The installation keeps exactly one organization row, created by the schema migrations.
constexpr std::string_view org_row_id = "default";
// Passed to the errors of both the read and the update, so a missing row is reported under the
// same name by either.
constexpr std::string_view record_name = "Organization settings";

// Runs on a connection lent by the pool and maps the single row to the record.
Result<EnterpriseOrgSettings> read_org_settings(storage::Connection& connection) {
    // The column order here is what the numbers 0 to 9 below refer to; a column added in the
    // middle shifts every later index.
    auto select = TRY(connection.prepare(
        "SELECT id, org_name, org_slug, allowed_providers_json, blocked_tools_json, require_local_only_prod, "
        "audit_export_path, shared_reports_path, trusted_toolkit_public_key, updated_at "
        "FROM enterprise_org WHERE id = ? LIMIT 1"));
    // Parameters count from 1, result columns from 0.
    select.bind(1, org_row_id);
    // TRY passes on a failing step as its own error, so a false result means just that the row
    // does not exist.
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found(record_name));
    return EnterpriseOrgSettings{
        .id = select.column_text(0),
        .org_name = select.column_text(1),
        .org_slug = select.column_text(2),
        .allowed_providers = storage::models::list_from_column(select.column_text(3)),
        .blocked_tools = storage::models::list_from_column(select.column_text(4)),
        .require_local_only_prod = select.column_int64(5) != 0,
        .audit_export_path = select.column_optional_text(6),
        .shared_reports_path = select.column_optional_text(7),
        .trusted_toolkit_public_key = select.column_optional_text(8),
        .updated_at = select.column_int64(9),
    };
}

// One UPDATE of every column; the name is already trimmed and not empty.
Result<void> write_org_settings(storage::Connection& connection, const EnterpriseOrgInput& input, std::int64_t now) {
    // The placeholders are numbered from left to right, with the row id last as 10; a new column
    // needs its place in both the statement and the bind chain.
    auto update = TRY(connection.prepare(
        "UPDATE enterprise_org SET org_name = ?, org_slug = ?, allowed_providers_json = ?, blocked_tools_json = ?, "
        "require_local_only_prod = ?, audit_export_path = ?, shared_reports_path = ?, "
        "trusted_toolkit_public_key = ?, updated_at = ? WHERE id = ?"));
    // The name is bound as it is, since update_org_settings has trimmed it. A blank slug is stored
    // as an empty text, whereas a blank path or key becomes an absent value, matching the optional
    // fields that read_org_settings fills.
    update.bind(1, input.org_name)
        .bind(2, optional_trim(input.org_slug).value_or(""))
        .bind(3, storage::models::list_to_column(input.allowed_providers))
        .bind(4, storage::models::list_to_column(input.blocked_tools))
        .bind(5, std::int64_t{input.require_local_only_prod ? 1 : 0})
        .bind(6, optional_trim(input.audit_export_path))
        .bind(7, optional_trim(input.shared_reports_path))
        .bind(8, optional_trim(input.trusted_toolkit_public_key))
        .bind(9, now)
        .bind(10, org_row_id);
    // An update that matches no row has to fail as not found; a plain run would let it pass as a
    // success.
    TRY(update.run_changing(record_name));
    return {};
}

// The trimmed organization name; a blank one is refused.
Result<std::string> required_name(const std::string& name) {
    // optional_trim works on its own copy, so the caller's text stays as it was and the trimmed
    // one can be moved out.
    auto trimmed = optional_trim(name);
    if (!trimmed)
        return std::unexpected(AppError::validation("Organization name is required."));
    return std::move(*trimmed);
}

} // namespace

// An absent value stays absent and a blank one becomes absent, so callers test both with one
// check. The AI policy and the shared snippets use it too: changing what counts as blank changes
// their rules as well.
std::optional<std::string> optional_trim(std::optional<std::string> value) {
    return storage::models::optional(std::move(value));
}

// The AI policy check calls this for each request, so a changed record takes effect with the next
// request.
runtime::Task<Result<EnterpriseOrgSettings>> get_org_settings(std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) { return read_org_settings(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<EnterpriseOrgSettings>> update_org_settings(std::shared_ptr<storage::Pool> pool,
                                                                 EnterpriseOrgInput input) {
    // The name is checked before the clock is read or a connection is used, so a refused input
    // costs no database work.
    auto name = CO_TRY(required_name(input.org_name));
    // Puts the trimmed name back, as write_org_settings relies on it being trimmed and not empty.
    input.org_name = std::move(name);
    const auto now = CO_TRY(pool->clock().now());
    // Capturing by reference holds because input and now live in the coroutine's frame, which
    // stays in place until the awaited run has ended.
    auto work = [&](storage::Connection& connection) { return write_org_settings(connection, input, now); };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    // The answer comes from a second run on the pool, so it shows the values as stored, with texts
    // trimmed, and may already hold another caller's later update.
    co_return co_await get_org_settings(pool);
}

} // namespace services::enterprise

// The record is an ordered JSON object, so the order of these assignments is the order of the keys
// in the output.
json::Record json::Codec<services::enterprise::EnterpriseOrgSettings>::encode(
    const services::enterprise::EnterpriseOrgSettings& settings) {
    json::Record out = json::Record::object();
    out["id"] = settings.id;
    out["orgName"] = settings.org_name;
    out["orgSlug"] = settings.org_slug;
    // The lists go out as real JSON lists, not as the encoded text kept in the database column.
    out["allowedProviders"] = json::encode(settings.allowed_providers);
    out["blockedTools"] = json::encode(settings.blocked_tools);
    out["requireLocalOnlyProd"] = settings.require_local_only_prod;
    out["auditExportPath"] = json::encode(settings.audit_export_path);
    out["sharedReportsPath"] = json::encode(settings.shared_reports_path);
    out["trustedToolkitPublicKey"] = json::encode(settings.trusted_toolkit_public_key);
    out["updatedAt"] = settings.updated_at;
    return out;
}

// Checks the shape of the JSON alone; that the name is not blank is tested later, in
// update_org_settings.
std::expected<services::enterprise::EnterpriseOrgInput, json::Error>
json::Codec<services::enterprise::EnterpriseOrgInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "EnterpriseOrgInput");
    services::enterprise::EnterpriseOrgInput input;
    reader.field("orgName", input.org_name);
    reader.field("orgSlug", input.org_slug);
    // A left-out list or flag keeps the initial value of the struct, an empty list or false. As an
    // update writes every column, leaving a key out clears what was stored.
    reader.defaulted_field("allowedProviders", input.allowed_providers);
    reader.defaulted_field("blockedTools", input.blocked_tools);
    reader.defaulted_field("requireLocalOnlyProd", input.require_local_only_prod);
    reader.optional_field("auditExportPath", input.audit_export_path);
    reader.optional_field("sharedReportsPath", input.shared_reports_path);
    reader.optional_field("trustedToolkitPublicKey", input.trusted_toolkit_public_key);
    // The filled struct is handed over together with the verdict: the caller gets either the input
    // or the error, not a half-read record.
    return reader.finish(std::move(input));
}
