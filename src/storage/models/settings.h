// The application settings: the record, its stored row and config text, and the update input with
// its validation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"

namespace storage::models {

// The JSON text of the settings row's config column.
struct SettingsConfig {
    std::optional<std::string> local_shell;
    bool restore_tabs = true;
    bool reconnect_enabled = true;
    bool deploy_enabled = true;

    // Never fails: a text that is not this object (not JSON, a wrong type, a repeated key) gives
    // the defaults. Unknown keys are skipped; a missing switch is true.
    static SettingsConfig parse(std::string_view text);
    // Compact, keys "localShell", "restoreTabs", "reconnectEnabled", "deployEnabled" in that order.
    Result<std::string> to_json() const;

    bool operator==(const SettingsConfig&) const = default;
};

// The one settings record of the installation (the row "default").
struct Settings {
    std::string id;
    std::string theme;
    std::string font_family;
    std::uint16_t font_size = 0;
    std::string cursor_style;
    std::uint32_t scrollback = 0;
    std::uint16_t default_port = 0;
    std::optional<std::string> default_user;
    bool confirm_disconnect = false;
    bool auto_update = false;
    bool telemetry = false;
    std::optional<std::string> local_shell;
    bool restore_tabs = false;
    bool reconnect_enabled = false;
    bool deploy_enabled = false;

    // The record used before the row exists (theme "dark", unlike the column default).
    static Settings defaults();
    // The part kept in the config column.
    SettingsConfig config() const;

    bool operator==(const Settings&) const = default;
};

// The columns of the settings row as stored; settings_from_row checks what the table cannot.
struct SettingsRow {
    std::string id;
    std::string theme;
    std::string font_family;
    std::int64_t font_size = 0;
    std::string cursor_style;
    std::int64_t scrollback = 0;
    std::int64_t default_port = 0;
    std::optional<std::string> default_user;
    std::int64_t confirm_disconnect = 0;
    std::int64_t auto_update = 0;
    std::int64_t telemetry = 0;
    std::string config;
};

// Texts are taken as stored; a font size, scrollback or default port outside its type is the
// database error (nothing is logged); an unreadable config gives the config defaults.
Result<Settings> settings_from_row(SettingsRow row);

// The argument of a settings update: every field of Settings but the id.
struct SettingsInput {
    std::string theme;
    std::string font_family;
    std::uint16_t font_size = 0;
    std::string cursor_style;
    std::uint32_t scrollback = 0;
    std::uint16_t default_port = 0;
    std::optional<std::string> default_user;
    bool confirm_disconnect = false;
    bool auto_update = false;
    bool telemetry = false;
    std::optional<std::string> local_shell;
    bool restore_tabs = true;
    bool reconnect_enabled = true;
    bool deploy_enabled = true;

    // The cleaned copy, or the first failing check as VALIDATION (theme, font family, font size,
    // cursor style, scrollback, default port). Blank optional texts become absent.
    Result<SettingsInput> normalize() const;
    // The config column text of localShell and the three switches.
    Result<std::string> config_json() const;

    bool operator==(const SettingsInput&) const = default;
};

} // namespace storage::models

// JSON forms, defined in settings.cpp so nlohmann's full header stays out of here. Settings is
// written with its fifteen keys in declaration order; SettingsInput is read with "defaultUser" and
// "localShell" optional and the three last switches true when missing.
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<storage::models::Settings> {
    static nlohmann::ordered_json encode(const storage::models::Settings& settings);
};

template <> struct json::Codec<storage::models::SettingsInput> {
    static std::expected<storage::models::SettingsInput, json::Error> decode(const nlohmann::json& value);
};
