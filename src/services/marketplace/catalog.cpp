// Reading the catalogue file and turning an entry's source into a toolkit folder.
#include "services/marketplace/catalog.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "services/resources/files.h"
#include "storage/models/common.h"
#include "json/json.h"
#include "json/utf8.h"

namespace services::marketplace {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundled_prefix = "bundled:";
// nlohmann's reader skips one silently; the catalogue must not start with one.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

AppError missing_catalog() {
    return AppError::setup("Bundled marketplace catalog.json is missing from the install.");
}

AppError invalid_catalog() {
    return AppError::validation("Marketplace catalog.json is invalid.");
}

AppError invalid_source() {
    return AppError::validation("Invalid bundled toolkit source.");
}

fs::path catalog_file(const fs::path& resource_root) {
    return resource_root / "../marketplace/catalog.json";
}

// The reader below takes a record given as an array of its values too; the catalogue's are objects.
json::Decoded<MarketplaceCatalog> decode_catalog(const json::Value& value) {
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "struct MarketplaceCatalog"));
    json::ObjectReader reader(value, "MarketplaceCatalog");
    MarketplaceCatalog catalog;
    reader.field("version", catalog.version);
    reader.field("updatedAt", catalog.updated_at);
    reader.field("toolkits", catalog.toolkits);
    return reader.finish(std::move(catalog));
}

// A folder name that cannot leave the toolkits folder or name something below one of its folders.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name.find("..") == std::string_view::npos &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// An existing folder, or a link to one. A NUL byte would cut the name short at the system call.
bool is_folder(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return false;
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

Result<MarketplaceCatalog> load_bundled_catalog(const fs::path& resource_root) {
    const auto text = resources::read_whole_file(catalog_file(resource_root));
    if (!text || !json::is_valid_utf8(*text))
        return std::unexpected(missing_catalog());
    if (text->starts_with(byte_order_mark))
        return std::unexpected(invalid_catalog());
    const auto parsed = json::parse(*text);
    if (!parsed)
        return std::unexpected(invalid_catalog());
    auto catalog = decode_catalog(*parsed);
    if (!catalog)
        return std::unexpected(invalid_catalog());
    return std::move(*catalog);
}

fs::path bundled_toolkits_root(const fs::path& resource_root) {
    return resource_root / "../toolkits";
}

Result<fs::path> resolve_bundled_source(const fs::path& resource_root, std::string_view source) {
    const std::string_view trimmed = storage::models::trim(source);
    if (!trimmed.starts_with(bundled_prefix))
        return std::unexpected(AppError::validation("Only bundled toolkit sources are supported."));
    // Taken as it stands: white space after the colon belongs to the name.
    const std::string_view name = trimmed.substr(bundled_prefix.size());
    if (!is_plain_name(name))
        return std::unexpected(invalid_source());
    auto folder = bundled_toolkits_root(resource_root) / name;
    if (!is_folder(folder))
        return std::unexpected(AppError::validation("Bundled toolkit '" + std::string(name) + "' was not found."));
    return folder;
}

std::string path_to_string(const fs::path& path) {
    return json::to_utf8_lossy(path.native());
}

} // namespace services::marketplace

json::Decoded<services::marketplace::MarketplaceCatalogEntry>
json::Codec<services::marketplace::MarketplaceCatalogEntry>::decode(const json::Value& value) {
    using services::marketplace::MarketplaceCatalogEntry;
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "struct MarketplaceCatalogEntry"));
    json::ObjectReader reader(value, "MarketplaceCatalogEntry");
    MarketplaceCatalogEntry entry;
    reader.field("id", entry.id);
    reader.field("name", entry.name);
    reader.field("description", entry.description);
    reader.field("author", entry.author);
    reader.field("version", entry.version);
    reader.field("source", entry.source);
    reader.defaulted_field("tags", entry.tags);
    return reader.finish(std::move(entry));
}

json::Record json::Codec<services::marketplace::MarketplaceCatalogEntry>::encode(
    const services::marketplace::MarketplaceCatalogEntry& entry) {
    json::Record out = json::Record::object();
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["description"] = entry.description;
    out["author"] = entry.author;
    out["version"] = entry.version;
    out["source"] = entry.source;
    out["tags"] = json::encode(entry.tags);
    return out;
}
