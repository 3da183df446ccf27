// The marketplace catalogue: the catalogue file and the toolkit folders that lie beside the
// resource root ("../marketplace/catalog.json" and "../toolkits"), read afresh on every call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"

namespace services::marketplace {

// One toolkit the catalogue offers. No field is checked beyond its JSON type.
struct MarketplaceCatalogEntry {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    // "bundled:" and a folder name under the toolkits folder (resolve_bundled_source).
    std::string source;
    std::vector<std::string> tags;

    bool operator==(const MarketplaceCatalogEntry&) const = default;
};

// The catalogue file. "version" and "updatedAt" must be there with their types; nothing uses them.
struct MarketplaceCatalog {
    std::uint32_t version = 0;
    std::string updated_at;
    // In file order; ids may repeat.
    std::vector<MarketplaceCatalogEntry> toolkits;
};

// Reads and parses the catalogue file (blocking). SETUP "Bundled marketplace catalog.json is
// missing from the install." when it cannot be read whole or is not UTF-8; VALIDATION "Marketplace
// catalog.json is invalid." for a byte-order mark, bad JSON, a repeated key, trailing text, a
// missing key or a value of the wrong type anywhere.
Result<MarketplaceCatalog> load_bundled_catalog(const std::filesystem::path& resource_root);

// The toolkits folder: the root joined with "../toolkits", not normalised. Does not touch the disk.
std::filesystem::path bundled_toolkits_root(const std::filesystem::path& resource_root);

// The existing folder (links followed) that an entry's source names (blocking). The source is
// trimmed of Unicode white space; then, each VALIDATION: "Only bundled toolkit sources are
// supported." without the exact prefix "bundled:", "Invalid bundled toolkit source." for an empty
// name or one holding "..", "/" or "\", and "Bundled toolkit '<name>' was not found." when no
// folder has that name.
Result<std::filesystem::path> resolve_bundled_source(const std::filesystem::path& resource_root,
                                                     std::string_view source);

// The path's text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_to_string(const std::filesystem::path& path);

} // namespace services::marketplace

// JSON form, defined in catalog.cpp so nlohmann's full header stays out of here. Keys in order: id,
// name, description, author, version, source, tags. Decoding takes an object only, ignores unknown
// keys and reads a missing "tags" as empty.
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<services::marketplace::MarketplaceCatalogEntry> {
    static std::expected<services::marketplace::MarketplaceCatalogEntry, json::Error>
    decode(const nlohmann::json& value);
    static nlohmann::ordered_json encode(const services::marketplace::MarketplaceCatalogEntry& entry);
};
