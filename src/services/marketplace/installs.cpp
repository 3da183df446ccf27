// The marketplace install: the entry's folder through the toolkit loader, then one record.
#include "services/marketplace/installs.h"

#include <utility>

#include "runtime/runtime.h"
#include "services/marketplace/catalog.h"
#include "services/toolkit/loader.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::marketplace {

namespace {

namespace fs = std::filesystem;

// The first entry with exactly that id: ids may repeat, and the file's order decides.
const MarketplaceCatalogEntry* find_entry(const MarketplaceCatalog& catalog, const std::string& catalog_id) {
    // The pointer leads into the caller's catalogue and is good only while that lives. With ids a,
    // b, b, a search for b gives the second element; the third can't be reached.
    for (const auto& entry : catalog.toolkits)
        if (entry.id == catalog_id)
            return &entry;
    return nullptr;
}

// The catalogue read and the entry's folder found: file system work, kept off the runtime's workers.
Result<fs::path> entry_folder(const fs::path& resource_root, const std::string& catalog_id) {
    // Kept in a local for the whole function because the entry found below points into it. An
    // unreadable or invalid catalogue ends the call here, before any lookup.
    const auto catalog = TRY(load_bundled_catalog(resource_root));
    const auto* entry = find_entry(catalog, catalog_id);
    if (!entry)
        return std::unexpected(AppError::not_found("Marketplace catalog entry"));
    return resolve_bundled_source(resource_root, entry->source);
}

Result<void> insert_record(storage::Connection& connection, const MarketplaceInstallRecord& record) {
    // Column list, placeholders and the bind calls below share one order; a new column has to be
    // added to all three.
    auto insert = TRY(connection.prepare(
        "INSERT INTO marketplace_installs (id, catalog_id, source_path, installed_toolkit_id, installed_at) "
        "VALUES (?, ?, ?, ?, ?)"));
    // Parameters count from 1, while the columns in read_records count from 0.
    insert.bind(1, record.id)
        .bind(2, record.catalog_id)
        .bind(3, record.source_path)
        .bind(4, record.installed_toolkit_id)
        .bind(5, record.installed_at);
    return insert.run();
}

Result<std::vector<MarketplaceInstallRecord>> read_records(storage::Connection& connection) {
    // Times are whole seconds, so rowid settles ties: of two rows stamped 100 with rowids 7 and 8,
    // row 8 comes first.
    auto select = TRY(connection.prepare(
        "SELECT id, catalog_id, source_path, installed_toolkit_id, installed_at FROM marketplace_installs "
        "ORDER BY installed_at DESC, rowid DESC"));
    std::vector<MarketplaceInstallRecord> records;
    // A failing step leaves the function with its error and drops the rows gathered so far; an
    // empty table gives an empty list.
    while (TRY(select.step()))
        records.push_back({
            .id = select.column_text(0),
            .catalog_id = select.column_text(1),
            .source_path = select.column_text(2),
            .installed_toolkit_id = select.column_optional_text(3),
            .installed_at = select.column_int64(4),
        });
    return records;
}

} // namespace

// Loads first and records last, since the record needs the id the loader gives. The parameters are
// taken by value so that the coroutine owns them across its suspensions.
runtime::Task<Result<toolkit::manifest::InstalledToolkit>>
install_catalog_entry(std::shared_ptr<storage::Pool> pool, fs::path resource_root, std::string catalog_id) {
    // Captures by reference are sound because the job is awaited at once, and catalog_id is moved
    // from only after that.
    auto job = [&] { return entry_folder(resource_root, catalog_id); };
    auto found = co_await runtime::spawn_blocking(std::move(job));
    const auto folder = CO_TRY(std::move(found));
    // The pool is shared here rather than moved, as record_install still needs it.
    auto loaded = co_await toolkit::loader::load_toolkit_from_path(pool, path_to_string(folder));
    auto installed = CO_TRY(std::move(loaded));
    auto recorded = co_await record_install(std::move(pool), std::move(catalog_id), folder, installed.id);
    CO_TRY(std::move(recorded));
    co_return installed;
}

// Makes a fresh id on each call and doesn't look for an earlier record of the same entry. The
// clock is read before anything is written, so its failure leaves no row.
runtime::Task<Result<MarketplaceInstallRecord>> record_install(std::shared_ptr<storage::Pool> pool,
                                                               std::string catalog_id, fs::path folder,
                                                               std::optional<std::string> installed_toolkit_id) {
    const auto installed_at = CO_TRY(pool->clock().now());
    MarketplaceInstallRecord record{
        .id = "mkt-" + storage::models::new_uuid(),
        .catalog_id = std::move(catalog_id),
        .source_path = path_to_string(folder),
        .installed_toolkit_id = std::move(installed_toolkit_id),
        .installed_at = installed_at,
    };
    // The record is borrowed, not moved, because it is also the answer once the insert has
    // succeeded.
    auto work = [&](storage::Connection& connection) { return insert_record(connection, record); };
    auto inserted = co_await pool->run(std::move(work));
    CO_TRY(std::move(inserted));
    co_return record;
}

runtime::Task<Result<std::vector<MarketplaceInstallRecord>>> list_installs(std::shared_ptr<storage::Pool> pool) {
    auto work = [](storage::Connection& connection) { return read_records(connection); };
    co_return co_await pool->run(std::move(work));
}

} // namespace services::marketplace

json::Record json::Codec<services::marketplace::MarketplaceInstallRecord>::encode(
    const services::marketplace::MarketplaceInstallRecord& record) {
    // The ordered record keeps keys as they are first assigned, so the order of these lines is the
    // order in the output.
    json::Record out = json::Record::object();
    out["id"] = record.id;
    out["catalogId"] = record.catalog_id;
    out["sourcePath"] = record.source_path;
    out["installedToolkitId"] = json::encode(record.installed_toolkit_id);
    out["installedAt"] = record.installed_at;
    return out;
}
