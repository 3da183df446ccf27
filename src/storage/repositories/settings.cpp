// Every statement on the settings table.
#include "storage/repositories/settings.h"

#include <optional>

#include "storage/database.h"
#include "storage/pool.h"

namespace storage::repositories::settings {

namespace {

using models::Settings;

constexpr std::string_view settings_id = "default";

// The twelve columns the SELECT lists, in its order.
models::SettingsRow read_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .theme = row.column_text(1),
        .font_family = row.column_text(2),
        .font_size = row.column_int64(3),
        .cursor_style = row.column_text(4),
        .scrollback = row.column_int64(5),
        .default_port = row.column_int64(6),
        .default_user = row.column_optional_text(7),
        .confirm_disconnect = row.column_int64(8),
        .auto_update = row.column_int64(9),
        .telemetry = row.column_int64(10),
        .config = row.column_text(11),
    };
}

// The row "default" as a record, or nullopt when it does not exist.
Result<std::optional<Settings>> select_settings(Connection& connection) {
    auto select = TRY(connection.prepare(
        "SELECT id, theme, font_family, font_size, cursor_style, scrollback, default_port, default_user, "
        "confirm_disconnect, auto_update, telemetry, config FROM settings WHERE id = ?"));
    select.bind(1, settings_id);
    if (!TRY(select.step()))
        return std::optional<Settings>{};
    return std::optional<Settings>{TRY(models::settings_from_row(read_row(select)))};
}

// ON CONFLICT DO NOTHING rather than INSERT OR IGNORE: a second first reader must not fail on the
// primary key, but NOT NULL and CHECK failures must still surface.
Result<Settings> insert_defaults_on(Connection& connection) {
    const Settings defaults = Settings::defaults();
    const std::string config = TRY(defaults.config().to_json());
    auto insert = TRY(connection.prepare(
        "INSERT INTO settings (id, theme, font_family, font_size, cursor_style, scrollback, default_port, "
        "default_user, confirm_disconnect, auto_update, telemetry, config) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING"));
    insert.bind(1, defaults.id)
        .bind(2, defaults.theme)
        .bind(3, defaults.font_family)
        .bind(4, std::int64_t{defaults.font_size})
        .bind(5, defaults.cursor_style)
        .bind(6, std::int64_t{defaults.scrollback})
        .bind(7, std::int64_t{defaults.default_port})
        .bind(8, defaults.default_user)
        .bind(9, std::int64_t{defaults.confirm_disconnect})
        .bind(10, std::int64_t{defaults.auto_update})
        .bind(11, std::int64_t{defaults.telemetry})
        .bind(12, config);
    TRY(insert.run());
    auto stored = TRY(select_settings(connection));
    if (!stored)
        return std::unexpected(AppError::not_found("Settings"));
    return std::move(*stored);
}

// The row "default", inserted first when it is missing.
Result<Settings> read_or_create(Connection& connection) {
    auto found = TRY(select_settings(connection));
    if (found)
        return std::move(*found);
    return insert_defaults_on(connection);
}

// Every column but the id, from a normalised input.
Result<void> write_row(Connection& connection, const models::SettingsInput& clean) {
    const auto config = TRY(clean.config_json());
    auto update = TRY(connection.prepare(
        "UPDATE settings SET theme = ?, font_family = ?, font_size = ?, cursor_style = ?, scrollback = ?, "
        "default_port = ?, default_user = ?, confirm_disconnect = ?, auto_update = ?, telemetry = ?, config = ? "
        "WHERE id = ?"));
    update.bind(1, clean.theme)
        .bind(2, clean.font_family)
        .bind(3, std::int64_t{clean.font_size})
        .bind(4, clean.cursor_style)
        .bind(5, std::int64_t{clean.scrollback})
        .bind(6, std::int64_t{clean.default_port})
        .bind(7, clean.default_user)
        .bind(8, std::int64_t{clean.confirm_disconnect})
        .bind(9, std::int64_t{clean.auto_update})
        .bind(10, std::int64_t{clean.telemetry})
        .bind(11, config)
        .bind(12, settings_id);
    TRY(update.run_changing("Settings"));
    return {};
}

} // namespace

runtime::Task<Result<Settings>> get_settings(std::shared_ptr<Pool> pool) {
    auto read = [](Connection& connection) { return read_or_create(connection); };
    co_return co_await pool->run(std::move(read));
}

runtime::Task<Result<Settings>> insert_defaults(std::shared_ptr<Pool> pool) {
    auto insert = [](Connection& connection) { return insert_defaults_on(connection); };
    co_return co_await pool->run(std::move(insert));
}

runtime::Task<Result<Settings>> update_settings(std::shared_ptr<Pool> pool, models::SettingsInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto work = [&](Connection& connection) -> Result<void> {
        // Makes sure the row exists, and refuses to overwrite a row that can no longer be read.
        TRY(read_or_create(connection));
        return write_row(connection, clean);
    };
    auto written = co_await pool->run(std::move(work));
    CO_TRY(written);
    co_return co_await get_settings(pool);
}

} // namespace storage::repositories::settings
