// Installing from the marketplace: a catalogue entry's folder loaded by the toolkit loader, and the
// install records (rows of marketplace_installs) that remember which entry produced which toolkit.
// Records are only ever added: unloading a toolkit leaves its records in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/toolkit/manifest.h"

namespace storage {
class Pool;
}

namespace services::marketplace {

// One row of marketplace_installs.
struct MarketplaceInstallRecord {
    // "mkt-" and a random version-4 UUID.
    std::string id;
    std::string catalog_id;
    // The folder the install loaded, unnormalised, invalid UTF-8 replaced by U+FFFD.
    std::string source_path;
    std::optional<std::string> installed_toolkit_id;
    // Unix seconds.
    std::int64_t installed_at = 0;
};

// Finds the first catalogue entry whose id equals `catalog_id` byte for byte (NOT_FOUND
// "Marketplace catalog entry was not found." without one), resolves its source, loads that folder
// through the toolkit loader and records the install. The catalogue's, the source's and the
// loader's errors pass through unchanged. A failure to record leaves the loaded toolkit in place
// and is answered as the failure.
runtime::Task<Result<toolkit::manifest::InstalledToolkit>>
install_catalog_entry(std::shared_ptr<storage::Pool> pool, std::filesystem::path resource_root, std::string catalog_id);

// Writes one row stamped with the pool's clock and answers it.
runtime::Task<Result<MarketplaceInstallRecord>> record_install(std::shared_ptr<storage::Pool> pool,
                                                               std::string catalog_id, std::filesystem::path folder,
                                                               std::optional<std::string> installed_toolkit_id);

// Every record, newest first (the later insert first within one second).
runtime::Task<Result<std::vector<MarketplaceInstallRecord>>> list_installs(std::shared_ptr<storage::Pool> pool);

} // namespace services::marketplace

// JSON form, defined in installs.cpp: keys in order id, catalogId, sourcePath, installedToolkitId
// (null when absent), installedAt.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::marketplace::MarketplaceInstallRecord> {
    static nlohmann::ordered_json encode(const services::marketplace::MarketplaceInstallRecord& record);
};
