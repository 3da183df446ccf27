// The installed toolkits: the rows of ai_toolkit_installs, read through one row decoder. Rows are
// inserted by the loader and deleted on unload; nothing updates them.
#pragma once

#include <cstdint>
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

namespace services::toolkit::store {

// The values of a new row; "enabled" is always written as 1.
struct NewToolkitRow {
    std::string id;
    std::string manifest_id;
    std::string name;
    std::string version;
    std::string source_path;
    std::string manifest_json;
    std::string permissions_json;
    std::string contributes_json;
    std::string snippet_ids_json;
    std::optional<std::string> signature;
    std::int64_t loaded_at = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// A row's columns as read (manifest_json is never read back).
struct ToolkitColumns {
    std::string id;
    std::string manifest_id;
    std::string name;
    std::string version;
    std::string source_path;
    std::string permissions_json;
    std::string contributes_json;
    std::string snippet_ids_json;
    std::optional<std::string> signature;
    std::int64_t enabled = 1;
    std::int64_t loaded_at = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// One prompt offered by a usable toolkit; toolkit_id is the manifest id, not the row id.
struct ToolkitPromptEntry {
    std::string toolkit_id;
    std::string prompt_id;
    std::string label;
    std::string text;

    bool operator==(const ToolkitPromptEntry&) const = default;
};

// The record of a row. VALIDATION "Stored toolkit permissions are invalid." or "Stored toolkit
// contributions are invalid." when those columns do not read by the manifest's rules; a snippet id
// list of the wrong shape reads as empty.
Result<manifest::InstalledToolkit> decode_row(ToolkitColumns columns);

// One INSERT naming every column.
runtime::Task<Result<void>> insert_toolkit(std::shared_ptr<storage::Pool> pool, NewToolkitRow row);
// NOT_FOUND "Toolkit was not found." without a row of that id.
runtime::Task<Result<manifest::InstalledToolkit>> get_toolkit(std::shared_ptr<storage::Pool> pool, std::string id);
// Every row, newest load first; the first row that does not decode fails the whole listing.
runtime::Task<Result<std::vector<manifest::InstalledToolkit>>> list_installed_toolkits(
    std::shared_ptr<storage::Pool> pool);
// Reads the row, deletes it and answers its snippet ids (deleting the snippets is the caller's).
// NOT_FOUND "Toolkit was not found." when there is no row to read or none was deleted.
runtime::Task<Result<std::vector<std::string>>> unload_toolkit(std::shared_ptr<storage::Pool> pool, std::string id);
// The prompts of the enabled toolkits with the prompts permission: toolkits as listed, each one's
// prompts in manifest order.
runtime::Task<Result<std::vector<ToolkitPromptEntry>>> list_toolkit_prompts(std::shared_ptr<storage::Pool> pool);

} // namespace services::toolkit::store

// JSON form, defined in store.cpp so nlohmann's full header stays out of here: compact, keys in
// declaration order, "permissions" and "contributes" in the manifest's written form.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::toolkit::manifest::InstalledToolkit> {
    static nlohmann::ordered_json encode(const services::toolkit::manifest::InstalledToolkit& toolkit);
};
