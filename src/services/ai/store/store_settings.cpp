// The assistant settings row: its statements, the config text, the merge of a change and the JSON
// forms.
#include "services/ai/store/store_settings.h"

#include <algorithm>
#include <utility>

#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::ai::store {

namespace {

// Used for the read, the insert and the update, which is what keeps these statements on one shared
// row.
constexpr std::string_view ai_settings_row_id = "default";

// The row "default", or nullopt when it does not exist.
Result<std::optional<AiSettings>> select_ai_settings(storage::Connection& connection) {
    // The indexes used below follow this column list, so inserting a column in the middle means
    // renumbering the reads after it.
    auto select = TRY(connection.prepare(
        "SELECT id, enabled, default_provider, default_model, local_only, preview_context, redaction_mode, config, "
        "updated_at FROM ai_settings WHERE id = ?"));
    select.bind(1, ai_settings_row_id);
    // A missing row is a success holding nullopt, which read_or_create_ai_settings takes as its
    // cue to insert. A database failure leaves through TRY instead and inserts nothing.
    if (!TRY(select.step()))
        return std::optional<AiSettings>{};
    AiSettings settings;
    settings.id = select.column_text(0);
    settings.enabled = select.column_int64(1) != 0;
    settings.default_provider = select.column_optional_text(2);
    settings.default_model = select.column_optional_text(3);
    settings.local_only = select.column_int64(4) != 0;
    settings.preview_context = select.column_int64(5) != 0;
    settings.redaction_mode = select.column_text(6);
    // parse() cannot fail, so damaged text in this column costs the configuration alone: it reads
    // as the defaults while the provider, the switches and the other columns keep their stored
    // values.
    settings.config = AiSettingsConfig::parse(select.column_text(7));
    settings.updated_at = select.column_int64(8);
    return std::optional<AiSettings>{std::move(settings)};
}

// The row, inserted with the defaults and config "{}" when missing. ON CONFLICT DO NOTHING: two
// first reads at once both end with the one row, while NOT NULL and CHECK failures still surface.
Result<AiSettings> read_or_create_ai_settings(storage::Connection& connection, const runtime::Clock& clock) {
    // The usual path: once the row exists, a read ends here without writing.
    if (auto found = TRY(select_ai_settings(connection)))
        return std::move(*found);
    const AiSettings defaults = AiSettings::defaults();
    auto insert = TRY(connection.prepare(
        "INSERT INTO ai_settings (id, enabled, default_provider, default_model, local_only, preview_context, "
        "redaction_mode, config, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING"));
    insert.bind(1, ai_settings_row_id)
        .bind(2, std::int64_t{defaults.enabled})
        .bind(3, defaults.default_provider)
        .bind(4, defaults.default_model)
        .bind(5, std::int64_t{defaults.local_only})
        .bind(6, std::int64_t{defaults.preview_context})
        .bind(7, defaults.redaction_mode)
        .bind(8, "{}")
        .bind(9, clock.now_or_zero());
    TRY(insert.run());
    // Read back instead of returning the local defaults: when the insert hit a conflict, the row
    // belongs to another caller and may already hold different values.
    auto stored = TRY(select_ai_settings(connection));
    if (!stored)
        return std::unexpected(AppError::database());
    return std::move(*stored);
}

// Serves every read-modify-write of the row in this process.
runtime::AsyncMutex& ai_settings_mutex() {
    // A function-local static is created on first use, and the language makes that initialisation
    // thread-safe. Being one object, it makes callers that come through lock_settings() wait for
    // one another.
    static runtime::AsyncMutex mutex;
    return mutex;
}

} // namespace

// Shared by the member default of the configuration and by merge_settings_update, so a fresh
// configuration and a blanked model end up with the same name. The view points at a literal and
// stays valid for the whole program.
std::string_view default_openai_compatible_model() {
    return "local";
}

AiSettingsConfig AiSettingsConfig::parse(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return {};
    json::ObjectReader reader(*value, "AiSettingsConfig");
    AiSettingsConfig config;
    // The calls follow the member order because the array form is matched by position: [{}, true]
    // sets the first two members and leaves the other five at their defaults. A new field
    // therefore belongs at the end, here and in the struct.
    reader.defaulted_field("providerModels", config.provider_models);
    reader.defaulted_field("includeHostNotes", config.include_host_notes);
    reader.defaulted_field("contextCharBudget", config.context_char_budget);
    reader.defaulted_field("modeModels", config.mode_models);
    reader.defaulted_field("openaiCompatibleBaseUrl", config.openai_compatible_base_url);
    reader.defaulted_field("openaiCompatibleModel", config.openai_compatible_model);
    reader.defaulted_field("autoContinueAfterPlan", config.auto_continue_after_plan);
    // finish() yields the configuration if the reads went through, otherwise an error that
    // value_or replaces with fresh defaults. With a budget of 8000 next to "includeHostNotes":
    // "yes", the result is 16000 and false, not a half-read mix.
    return reader.finish(std::move(config)).value_or(AiSettingsConfig{});
}

std::string AiSettingsConfig::to_json() const {
    // The writer replaces invalid UTF-8 instead of failing, so there is no failure to fall back from.
    return json::write(json::encode(*this));
}

AiSettings AiSettings::defaults() {
    return AiSettings{};
}

// This read can write, since the row is created on first use. The insert takes its stamp from the
// pool's clock, and a failure to insert is returned as a failure to read.
runtime::Task<Result<AiSettings>> get_settings(std::shared_ptr<storage::Pool> pool) {
    auto read = [&](storage::Connection& connection) { return read_or_create_ai_settings(connection, pool->clock()); };
    co_return co_await pool->run(std::move(read));
}

// Takes no lock itself. A caller that derives the record from an earlier read must hold
// lock_settings() across both steps, as modify_settings does, or a save made in between is
// overwritten, because the whole row is replaced.
runtime::Task<Result<AiSettings>> update_settings(std::shared_ptr<storage::Pool> pool, AiSettings settings) {
    const std::string config = settings.config.to_json();
    auto save = [&](storage::Connection& connection) -> Result<std::int64_t> {
        // An UPDATE cannot create the row, so it is made to exist first. The settings read here
        // are discarded; what matters is that a failure stops the save.
        TRY(read_or_create_ai_settings(connection, pool->clock()));
        // Taken inside the callback, so the stamp is the time of the write and not the time the
        // save was requested.
        const std::int64_t now = pool->clock().now_or_zero();
        auto update = TRY(connection.prepare(
            "UPDATE ai_settings SET enabled = ?, default_provider = ?, default_model = ?, local_only = ?, "
            "preview_context = ?, redaction_mode = ?, config = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, std::int64_t{settings.enabled})
            .bind(2, settings.default_provider)
            .bind(3, settings.default_model)
            .bind(4, std::int64_t{settings.local_only})
            .bind(5, std::int64_t{settings.preview_context})
            .bind(6, settings.redaction_mode)
            .bind(7, config)
            .bind(8, now)
            .bind(9, ai_settings_row_id);
        TRY(update.run());
        return now;
    };
    auto saved_at = co_await pool->run(std::move(save));
    if (!saved_at)
        co_return std::unexpected(std::move(saved_at).error());
    // The callback hands its stamp back so that the returned record carries the same updated_at as
    // the stored row, without a second read.
    settings.updated_at = *saved_at;
    co_return settings;
}

// The lock lasts as long as the returned guard, so the caller has to keep it in a named variable
// until its last save.
runtime::Task<runtime::AsyncMutex::Guard> lock_settings() {
    co_return co_await ai_settings_mutex().lock();
}

runtime::Task<Result<AiSettings>> modify_settings(std::shared_ptr<storage::Pool> pool,
                                                  std::function<void(AiSettings&)> change) {
    // The guard is a local of the coroutine, so it stays held across both awaits below.
    // get_settings and update_settings do not lock, which is why they can be called here; a change
    // that waited for lock_settings() itself would wait forever.
    auto guard = co_await lock_settings();
    auto settings = co_await get_settings(pool);
    if (!settings)
        co_return std::unexpected(std::move(settings).error());
    // Runs synchronously on a private copy, after a successful read. It has no way to report
    // failure, so whatever it leaves in the record is what gets saved.
    change(*settings);
    co_return co_await update_settings(pool, std::move(*settings));
}

// Starts from the stored record, taken by value, and overwrites the parts the change covers, so
// fields not mentioned below pass through unchanged.
AiSettings merge_settings_update(AiSettings stored, const AiSettingsUpdate& update) {
    using storage::models::optional; // trims Unicode white space; nothing left is absent
    stored.enabled = update.enabled;
    // Assigned without a check for presence: an absent and a blank value both become nullopt and
    // clear the stored provider. The model on the next line works the same way.
    stored.default_provider = optional(update.default_provider);
    stored.default_model = optional(update.default_model);
    stored.local_only = update.local_only;
    stored.preview_context = update.preview_context;
    if (update.redaction_mode)
        stored.redaction_mode = *update.redaction_mode;
    auto& config = stored.config;
    if (update.include_host_notes)
        config.include_host_notes = *update.include_host_notes;
    // A budget of 1000 is stored as 4000, while 20000 stays 20000. The minimum is applied to a
    // change and not in parse(), so a smaller value already in the column is read as it stands.
    if (update.context_char_budget)
        config.context_char_budget = std::max(*update.context_char_budget, min_context_char_budget);
    // A map that was sent replaces the stored one as a whole instead of adding to it: {} clears
    // the models of every mode, and a mode left out of the map loses its entry.
    if (update.mode_models) {
        config.mode_models.clear();
        for (const auto& [mode, model] : *update.mode_models)
            if (optional(model))
                config.mode_models.emplace(mode, model);
    }
    if (update.openai_compatible_base_url)
        config.openai_compatible_base_url = optional(update.openai_compatible_base_url).value_or(std::string());
    if (update.openai_compatible_model)
        config.openai_compatible_model =
            optional(update.openai_compatible_model).value_or(std::string(default_openai_compatible_model()));
    return stored;
}

runtime::Task<Result<AiSettings>> apply_settings_update(std::shared_ptr<storage::Pool> pool, AiSettingsUpdate update) {
    // The closure owns the update, so it stays valid while modify_settings waits for the lock. The
    // captured value is const in this lambda, and merge_settings_update takes it by const
    // reference.
    auto change = [update = std::move(update)](AiSettings& settings) {
        // The record is moved into the merge and the result moved back into the same object, which
        // is then what modify_settings saves.
        settings = merge_settings_update(std::move(settings), update);
    };
    co_return co_await modify_settings(std::move(pool), std::move(change));
}

} // namespace services::ai::store

namespace {

namespace ai_store = services::ai::store;

// Shared by both map types, with the element type taken from the map itself: a list of strings for
// ProviderModels, one string for ModeModels. The first element that does not decode ends the read
// with its error, so a partly filled map is not returned.
template <class Map> std::expected<Map, json::Error> decode_string_map(const json::Value& value) {
    if (!value.is_object())
        return std::unexpected(json::invalid_type(value, "a map"));
    Map out;
    for (const auto& [key, element] : value.items()) {
        auto decoded = json::decode<typename Map::mapped_type>(element);
        if (!decoded)
            return std::unexpected(std::move(decoded).error());
        out.emplace(key, std::move(*decoded));
    }
    return out;
}

// The entries come out in the map's sorted key order, whatever order they were added in: "fix"
// then "ask" is written as "ask", "fix".
template <class Map> nlohmann::ordered_json encode_string_map(const Map& map) {
    json::Record out = json::Record::object();
    for (const auto& [key, element] : map)
        out[key] = json::encode(element);
    return out;
}

} // namespace

nlohmann::ordered_json json::Codec<ai_store::AiSettings>::encode(const ai_store::AiSettings& settings) {
    json::Record out = json::Record::object();
    out["id"] = settings.id;
    out["enabled"] = settings.enabled;
    out["defaultProvider"] = json::encode(settings.default_provider);
    out["defaultModel"] = json::encode(settings.default_model);
    out["localOnly"] = settings.local_only;
    out["previewContext"] = settings.preview_context;
    out["redactionMode"] = settings.redaction_mode;
    // Written as a nested object here, while the database column holds the same object as text.
    out["config"] = json::encode(settings.config);
    out["updatedAt"] = settings.updated_at;
    return out;
}

// Serves both the page and the config column, through to_json(). The key names must match those in
// AiSettingsConfig::parse: since unknown keys are skipped on reading, a name changed on one side
// alone would quietly bring that setting back as its default.
nlohmann::ordered_json json::Codec<ai_store::AiSettingsConfig>::encode(const ai_store::AiSettingsConfig& config) {
    json::Record out = json::Record::object();
    out["providerModels"] = json::encode(config.provider_models);
    out["includeHostNotes"] = config.include_host_notes;
    out["contextCharBudget"] = config.context_char_budget;
    out["modeModels"] = json::encode(config.mode_models);
    out["openaiCompatibleBaseUrl"] = config.openai_compatible_base_url;
    out["openaiCompatibleModel"] = config.openai_compatible_model;
    out["autoContinueAfterPlan"] = config.auto_continue_after_plan;
    return out;
}

std::expected<ai_store::AiSettingsUpdate, json::Error>
json::Codec<ai_store::AiSettingsUpdate>::decode(const json::Value& value) {
    // The reads follow the declaration order because an array is matched by position. field()
    // demands a value, while optional_field() leaves nullopt for an absent or null one, which the
    // merge then interprets.
    json::ObjectReader reader(value, "AiSettingsUpdate");
    ai_store::AiSettingsUpdate update;
    reader.field("enabled", update.enabled);
    reader.optional_field("defaultProvider", update.default_provider);
    reader.optional_field("defaultModel", update.default_model);
    reader.field("localOnly", update.local_only);
    reader.field("previewContext", update.preview_context);
    reader.optional_field("redactionMode", update.redaction_mode);
    reader.optional_field("includeHostNotes", update.include_host_notes);
    // The number is passed on as sent; the minimum is enforced later, by merge_settings_update.
    reader.optional_field("contextCharBudget", update.context_char_budget);
    reader.optional_field("modeModels", update.mode_models);
    reader.optional_field("openaiCompatibleBaseUrl", update.openai_compatible_base_url);
    reader.optional_field("openaiCompatibleModel", update.openai_compatible_model);
    // Unlike AiSettingsConfig::parse, a decoding error is returned to the caller here, so a
    // malformed change is refused rather than replaced by defaults.
    return reader.finish(std::move(update));
}

std::expected<ai_store::ProviderModels, json::Error>
json::Codec<ai_store::ProviderModels>::decode(const json::Value& value) {
    return decode_string_map<ai_store::ProviderModels>(value);
}

nlohmann::ordered_json json::Codec<ai_store::ProviderModels>::encode(const ai_store::ProviderModels& models) {
    return encode_string_map(models);
}

// Strict about the values: {"ask": 5} is refused because the model must be a string. Whether a
// mode name is known is not checked here.
std::expected<ai_store::ModeModels, json::Error> json::Codec<ai_store::ModeModels>::decode(const json::Value& value) {
    return decode_string_map<ai_store::ModeModels>(value);
}

nlohmann::ordered_json json::Codec<ai_store::ModeModels>::encode(const ai_store::ModeModels& models) {
    return encode_string_map(models);
}
