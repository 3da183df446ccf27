// The assistant's one settings record (the row "default" of ai_settings): the record, its JSON
// configuration, the read that creates the row, the save, the lock of read-modify-writes, and the
// page's settings change merged into the stored record.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::ai::store {

// Provider id → the model ids its last listing found.
using ProviderModels = std::map<std::string, std::vector<std::string>>;
// Assistant mode → model id.
using ModeModels = std::map<std::string, std::string>;

// The OpenAI-compatible server's model when none is configured.
std::string_view default_openai_compatible_model();

// The JSON text of the config column. Members hold the defaults.
struct AiSettingsConfig {
    ProviderModels provider_models;
    bool include_host_notes = false;
    std::uint32_t context_char_budget = 16000;
    ModeModels mode_models;
    std::string openai_compatible_base_url;
    std::string openai_compatible_model{default_openai_compatible_model()};
    bool auto_continue_after_plan = true;

    // Never fails: an object of these keys (unknown ones skipped), or an array of their values in
    // order with trailing ones left off. Anything else, one bad value or a repeated key included,
    // gives the whole default configuration.
    static AiSettingsConfig parse(std::string_view text);
    // Compact, all seven keys in declaration order.
    std::string to_json() const;

    bool operator==(const AiSettingsConfig&) const = default;
};

struct AiSettings {
    std::string id = "default";
    bool enabled = false;
    std::optional<std::string> default_provider;
    std::optional<std::string> default_model;
    bool local_only = false;
    bool preview_context = true;
    std::string redaction_mode = "strict";
    AiSettingsConfig config;
    std::int64_t updated_at = 0; // Unix seconds

    // The member defaults: id "default", off, no provider or model, preview on, redaction
    // "strict", the default configuration, updated_at 0.
    static AiSettings defaults();

    bool operator==(const AiSettings&) const = default;
};

// The stored settings; a missing row is inserted first (a concurrent first read finds the same row).
runtime::Task<Result<AiSettings>> get_settings(std::shared_ptr<storage::Pool> pool);
// Writes every field but the id into the row "default" (inserted first when missing) and returns
// the record, its own id kept, stamped with the time of the save.
runtime::Task<Result<AiSettings>> update_settings(std::shared_ptr<storage::Pool> pool, AiSettings settings);

// The lock every read-modify-write of the row holds from its read to its last save, so two of them
// never undo each other's change. Plain reads do not take it. Not re-entrant. Taken before any
// router lock.
runtime::Task<runtime::AsyncMutex::Guard> lock_settings();
// Under that lock: reads, applies the change, saves; the saved record or the first failure.
runtime::Task<Result<AiSettings>> modify_settings(std::shared_ptr<storage::Pool> pool,
                                                  std::function<void(AiSettings&)> change);

// A settings change from the page. The three switches are required; every other absent or null key
// leaves the stored value, except the default provider and model, which it clears.
struct AiSettingsUpdate {
    bool enabled = false;
    std::optional<std::string> default_provider;
    std::optional<std::string> default_model;
    bool local_only = false;
    bool preview_context = false;
    std::optional<std::string> redaction_mode;
    std::optional<bool> include_host_notes;
    std::optional<std::uint32_t> context_char_budget;
    std::optional<ModeModels> mode_models;
    std::optional<std::string> openai_compatible_base_url;
    std::optional<std::string> openai_compatible_model;

    bool operator==(const AiSettingsUpdate&) const = default;
};

// The smallest context budget a change may set.
inline constexpr std::uint32_t min_context_char_budget = 4000;

// The stored settings with the change applied: provider and model trimmed (blank clears them), the
// budget raised to the minimum, blank per-mode models dropped, the server address trimmed and its
// blank model "local". Id, time, provider model lists and auto-continue stay as stored.
AiSettings merge_settings_update(AiSettings stored, const AiSettingsUpdate& update);
// Under the read-modify-write lock, merges the change into the stored settings and saves them; the
// saved record.
runtime::Task<Result<AiSettings>> apply_settings_update(std::shared_ptr<storage::Pool> pool, AiSettingsUpdate update);

// Makes the default model agree with the catalogue (defined in model_catalog.cpp): cleared without
// a default provider; otherwise kept trimmed when the provider's list in force holds it (or the
// provider has no list), else the list's suggestion, else the provider's first built-in model or
// "echo".
void normalize_default_model(AiSettings& settings);

// Under the read-modify-write lock, replaces the provider's saved model list (other providers'
// entries stay) and saves; the saved record. Defined in model_catalog.cpp.
runtime::Task<Result<AiSettings>> save_provider_models(std::shared_ptr<storage::Pool> pool, std::string provider,
                                                       std::vector<std::string> models);

} // namespace services::ai::store

// JSON forms, defined in store_settings.cpp. AiSettings is written with its nine keys and the
// configuration with its seven, in declaration order, absent texts as null. The two maps are read
// strictly (object of arrays of strings, object of strings).
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<services::ai::store::AiSettings> {
    static nlohmann::ordered_json encode(const services::ai::store::AiSettings& settings);
};

template <> struct json::Codec<services::ai::store::AiSettingsConfig> {
    static nlohmann::ordered_json encode(const services::ai::store::AiSettingsConfig& config);
};

// Read from an object (unknown keys skipped; "enabled", "localOnly", "previewContext" required in
// that order) or an array of exactly eleven values in declaration order.
template <> struct json::Codec<services::ai::store::AiSettingsUpdate> {
    static std::expected<services::ai::store::AiSettingsUpdate, json::Error> decode(const nlohmann::json& value);
};

template <> struct json::Codec<services::ai::store::ProviderModels> {
    static std::expected<services::ai::store::ProviderModels, json::Error> decode(const nlohmann::json& value);
    static nlohmann::ordered_json encode(const services::ai::store::ProviderModels& models);
};

template <> struct json::Codec<services::ai::store::ModeModels> {
    static std::expected<services::ai::store::ModeModels, json::Error> decode(const nlohmann::json& value);
    static nlohmann::ordered_json encode(const services::ai::store::ModeModels& models);
};
