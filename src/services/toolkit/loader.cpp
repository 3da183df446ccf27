// Loading a toolkit folder: the checks, the snippet import and the one stored row.
#include "services/toolkit/loader.h"

#include <system_error>
#include <utility>

#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "services/enterprise/org_settings.h"
#include "services/toolkit/signing.h"
#include "services/toolkit/store.h"
#include "storage/models/common.h"
#include "storage/models/list_column.h"
#include "storage/pool.h"
#include "storage/repositories/snippets.h"
#include "json/utf8.h"

namespace services::toolkit::loader {

namespace {

namespace fs = std::filesystem;
namespace snippets = storage::repositories::snippets;

// Absent, or empty once Unicode white space is trimmed.
bool absent_or_blank(const std::optional<std::string>& text) {
    return !text || storage::models::trim(*text).empty();
}

// Held from the duplicate check to the insert: without it two overlapping loads of one manifest id
// could both find it missing and both store a row.
runtime::AsyncMutex& install_mutex() {
    static runtime::AsyncMutex mutex;
    return mutex;
}

// True for an existing folder, or a link to one.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The folder check and the manifest read: file system work, kept off the runtime's workers.
Result<manifest::ToolkitManifest> read_folder(const std::string& path) {
    if (!is_folder(path))
        return std::unexpected(AppError::validation("Toolkit directory does not exist."));
    return manifest::read_manifest_from_dir(path);
}

Result<void> check_permissions(const manifest::ToolkitManifest& manifest) {
    if (!manifest.contributes.snippets.empty() && !manifest.permissions.snippets)
        return std::unexpected(AppError::validation("Toolkit declares snippets but lacks snippets permission."));
    if (!manifest.contributes.prompts.empty() && !manifest.permissions.prompts)
        return std::unexpected(AppError::validation("Toolkit declares prompts but lacks prompts permission."));
    return {};
}

// The organization's pin: with a trusted key every toolkit must be signed; a signature present is
// verified (against no key, which passes, when the organization has none).
Result<void> check_signature(const manifest::ToolkitManifest& manifest, const std::optional<std::string>& trusted_key) {
    if (!absent_or_blank(trusted_key) && absent_or_blank(manifest.signature))
        return std::unexpected(AppError::validation("Organization policy requires signed toolkits."));
    if (absent_or_blank(manifest.signature))
        return {};
    if (!signing::verify_signature(manifest, trusted_key))
        return std::unexpected(AppError::validation(
            "Toolkit signature could not be verified. Remove the signature field or use a trusted signed build."));
    return {};
}

// Each contributed snippet as a catalogue snippet carrying the toolkit's tag; the ids in manifest
// order. The first refusal ends the import and keeps what was created before it.
runtime::Task<Result<std::vector<std::string>>> import_snippets(std::shared_ptr<storage::Pool> pool,
                                                                const manifest::ToolkitManifest& manifest) {
    std::vector<std::string> ids;
    if (!manifest.permissions.snippets)
        co_return ids;
    for (const auto& snippet : manifest.contributes.snippets) {
        storage::models::SnippetInput input{
            .name = snippet.name,
            .command = snippet.command,
            .description = snippet.description,
            .tags = snippet.tags,
        };
        input.tags.push_back("toolkit:" + manifest.id);
        auto created = co_await snippets::create_snippet(pool, std::move(input));
        ids.push_back(CO_TRY(std::move(created)).id);
    }
    co_return ids;
}

bool is_installed(const std::vector<manifest::InstalledToolkit>& installed, const std::string& manifest_id) {
    for (const auto& toolkit : installed)
        if (toolkit.manifest_id == manifest_id)
            return true;
    return false;
}

// Steps from the duplicate check to the insert, under the install lock; answers the new row's id.
runtime::Task<Result<std::string>> store_toolkit(std::shared_ptr<storage::Pool> pool, std::string path,
                                                 const manifest::ToolkitManifest& manifest) {
    auto guard = co_await install_mutex().lock();
    auto listed = co_await store::list_installed_toolkits(pool);
    if (is_installed(CO_TRY(std::move(listed)), manifest.id))
        co_return std::unexpected(AppError::validation("This toolkit is already installed. Unload it first to reload."));
    CO_TRY(check_permissions(manifest));
    // Without readable organization settings nothing is loaded: the signing policy fails closed.
    auto read_org = co_await enterprise::get_org_settings(pool);
    const auto org = CO_TRY(std::move(read_org));
    CO_TRY(check_signature(manifest, org.trusted_toolkit_public_key));

    auto imported = co_await import_snippets(pool, manifest);
    const auto snippet_ids = CO_TRY(std::move(imported));
    const auto loaded_at = CO_TRY(pool->clock().now());
    store::NewToolkitRow row{
        .id = storage::models::new_uuid(),
        .manifest_id = manifest.id,
        .name = manifest.name,
        .version = manifest.version,
        .source_path = std::move(path),
        .manifest_json = manifest::write_manifest(manifest),
        .permissions_json = manifest::write_permissions(manifest.permissions),
        .contributes_json = manifest::write_contributes(manifest.contributes),
        .snippet_ids_json = storage::models::list_to_column(snippet_ids),
        .signature = manifest.signature,
        .loaded_at = loaded_at,
        .created_at = loaded_at,
        .updated_at = loaded_at,
    };
    auto id = row.id;
    auto inserted = co_await store::insert_toolkit(pool, std::move(row));
    CO_TRY(inserted);
    co_return id;
}

// Joined as it stands: the ".." is resolved by the file system, not by us.
fs::path bundled_sample_folder(const fs::path& resource_root) {
    return resource_root / "../toolkits/sample-linux";
}

} // namespace

runtime::Task<Result<manifest::InstalledToolkit>> load_toolkit_from_path(std::shared_ptr<storage::Pool> pool,
                                                                         std::string path) {
    std::string folder(storage::models::trim(path));
    auto job = [&folder] { return read_folder(folder); };
    auto read = co_await runtime::spawn_blocking(std::move(job));
    auto manifest = CO_TRY(std::move(read));
    co_return co_await install_manifest(std::move(pool), std::move(folder), std::move(manifest));
}

runtime::Task<Result<manifest::InstalledToolkit>> install_manifest(std::shared_ptr<storage::Pool> pool,
                                                                   std::string path, manifest::ToolkitManifest manifest) {
    auto stored = co_await store_toolkit(pool, std::move(path), manifest);
    auto id = CO_TRY(std::move(stored));
    co_return co_await store::get_toolkit(pool, std::move(id));
}

runtime::Task<Result<manifest::InstalledToolkit>> load_bundled_sample(std::shared_ptr<storage::Pool> pool,
                                                                      fs::path resource_root) {
    const auto folder = bundled_sample_folder(resource_root);
    auto job = [&folder] { return is_folder(folder); };
    if (!co_await runtime::spawn_blocking(std::move(job)))
        co_return std::unexpected(AppError::validation("Bundled sample-linux toolkit is missing from the install."));
    co_return co_await load_toolkit_from_path(std::move(pool), json::to_utf8_lossy(folder.string()));
}

runtime::Task<void> remove_toolkit_snippets(std::shared_ptr<storage::Pool> pool, std::vector<std::string> snippet_ids) {
    for (auto& id : snippet_ids) {
        // A snippet the user deleted already, or one that cannot be deleted now, is left behind.
        auto removed = co_await snippets::delete_snippet(pool, std::move(id));
        (void)removed;
    }
}

} // namespace services::toolkit::loader
