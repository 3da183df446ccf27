// Settings: defaults, the row conversion, the config text, update validation and JSON forms.
#include "storage/models/settings.h"

#include <utility>

#include "storage/models/common.h"
#include "json/json.h"

namespace storage::models {

namespace {

// Converts the application settings between their stored row, their JSON forms and the input that
// updates them. Some settings have columns of their own, while the local shell and three flags
// travel together as JSON text in the row's config column. Reading goes through settings_from_row,
// which merges both sources into one Settings. An update is decoded into a SettingsInput and
// cleaned by normalize, and config_json then gives the text for the config column. Reading is more
// lenient than updating: it checks that numbers fit their types, not that they lie in the ranges
// normalize demands.
constexpr std::string_view themes[] = {"dark", "light", "system", "one-dark", "solarized-dark"};
constexpr std::string_view cursor_styles[] = {"block", "underline", "bar"};
// Compared with size(), so it counts bytes: 60 two-byte characters already fill it.
constexpr std::size_t max_font_family_bytes = 120;

// The array length is deduced, so a name can be added to a list without changing a count. The
// match is exact, and "Dark" is not "dark".
template <std::size_t N> bool is_one_of(std::string_view text, const std::string_view (&names)[N]) {
    for (std::string_view name : names)
        if (text == name)
            return true;
    return false;
}

// The trimmed text, empty when nothing remains.
std::string trimmed(std::string text) {
    return optional(std::move(text)).value_or(std::string());
}

} // namespace

// Never fails: unreadable text gives a default config. The fallback is all or nothing, so when
// finish reports an error, the fields that were read correctly are dropped too.
SettingsConfig SettingsConfig::parse(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return {};
    json::ObjectReader reader(*value, "SettingsConfig");
    SettingsConfig config;
    reader.optional_field("localShell", config.local_shell);
    reader.defaulted_field("restoreTabs", config.restore_tabs);
    reader.defaulted_field("reconnectEnabled", config.reconnect_enabled);
    reader.defaulted_field("deployEnabled", config.deploy_enabled);
    return reader.finish(std::move(config)).value_or(SettingsConfig{});
}

// These keys must stay the same as the ones parse reads, or a saved value would not be found
// again.
Result<std::string> SettingsConfig::to_json() const {
    json::Record out = json::Record::object();
    out["localShell"] = json::encode(local_shell);
    out["restoreTabs"] = restore_tabs;
    out["reconnectEnabled"] = reconnect_enabled;
    out["deployEnabled"] = deploy_enabled;
    // The writer replaces invalid UTF-8 instead of failing, so this always succeeds.
    return json::write(out);
}

// These values do not pass through normalize, so a change here must be kept within its rules by
// hand: font size 14 lies in 8 to 32, and scrollback 10000 in 100 to 100000. The default user and
// the local shell are not assigned.
Settings Settings::defaults() {
    Settings settings;
    settings.id = "default";
    settings.theme = "dark";
    settings.font_family = "JetBrains Mono";
    settings.font_size = 14;
    settings.cursor_style = "block";
    settings.scrollback = 10000;
    settings.default_port = 22;
    settings.confirm_disconnect = true;
    settings.auto_update = true;
    settings.telemetry = false;
    settings.restore_tabs = true;
    settings.reconnect_enabled = true;
    settings.deploy_enabled = true;
    return settings;
}

// Filled by position: the three flags look alike to the compiler, so their order must follow
// SettingsConfig's members. The same holds for config_json.
SettingsConfig Settings::config() const {
    return {local_shell, restore_tabs, reconnect_enabled, deploy_enabled};
}

Result<Settings> settings_from_row(SettingsRow row) {
    SettingsConfig stored = SettingsConfig::parse(row.config);
    // Checked before the casts below, which would wrap silently: a stored font size of 65550 would
    // turn into 14. Negative numbers fail too. A font size of 200 fits the type and is accepted
    // here, though normalize would refuse it.
    if (!std::in_range<std::uint16_t>(row.font_size) || !std::in_range<std::uint32_t>(row.scrollback) ||
        !std::in_range<std::uint16_t>(row.default_port))
        return std::unexpected(AppError::database());
    Settings settings;
    settings.id = std::move(row.id);
    settings.theme = std::move(row.theme);
    settings.font_family = std::move(row.font_family);
    settings.font_size = static_cast<std::uint16_t>(row.font_size);
    settings.cursor_style = std::move(row.cursor_style);
    settings.scrollback = static_cast<std::uint32_t>(row.scrollback);
    settings.default_port = static_cast<std::uint16_t>(row.default_port);
    settings.default_user = std::move(row.default_user);
    // Flags are stored as integers, and a value other than 0 reads as true.
    settings.confirm_disconnect = row.confirm_disconnect != 0;
    settings.auto_update = row.auto_update != 0;
    settings.telemetry = row.telemetry != 0;
    settings.local_shell = std::move(stored.local_shell);
    settings.restore_tabs = stored.restore_tabs;
    settings.reconnect_enabled = stored.reconnect_enabled;
    settings.deploy_enabled = stored.deploy_enabled;
    return settings;
}

Result<SettingsInput> SettingsInput::normalize() const {
    SettingsInput input = *this;
    // A blank theme becomes empty text, which is not in the list, so it gets the same message as
    // an unknown one. The cursor style below works the same way.
    input.theme = trimmed(std::move(input.theme));
    if (!is_one_of(input.theme, themes))
        return std::unexpected(AppError::validation("Theme must be system, light, dark, solarized-dark, or one-dark."));
    input.font_family = TRY(required_text(std::move(input.font_family), "Font family"));
    // Measured after trimming, so spaces around the name do not count towards the limit.
    if (input.font_family.size() > max_font_family_bytes)
        return std::unexpected(AppError::validation("Keep font family names under 120 characters."));
    if (input.font_size < 8 || input.font_size > 32)
        return std::unexpected(AppError::validation("Font size must be between 8 and 32."));
    input.cursor_style = trimmed(std::move(input.cursor_style));
    if (!is_one_of(input.cursor_style, cursor_styles))
        return std::unexpected(AppError::validation("Cursor style must be block, underline, or bar."));
    if (input.scrollback < 100 || input.scrollback > 100000)
        return std::unexpected(AppError::validation("Scrollback must be between 100 and 100000."));
    if (input.default_port == 0)
        return std::unexpected(AppError::validation("Default port must be between 1 and 65535."));
    // Blank text becomes absent, so a cleared field is stored as no value instead of an empty
    // string.
    input.default_user = optional(std::move(input.default_user));
    input.local_shell = optional(std::move(input.local_shell));
    return input;
}

// Uses the members as they are, so call it on the copy normalize returns; otherwise a blank local
// shell goes into the text uncleaned.
Result<std::string> SettingsInput::config_json() const {
    return SettingsConfig{local_shell, restore_tabs, reconnect_enabled, deploy_enabled}.to_json();
}

} // namespace storage::models

// The config fields are written at the same level as the others, so the reader of this JSON does
// not see that they are stored separately.
nlohmann::ordered_json json::Codec<storage::models::Settings>::encode(const storage::models::Settings& settings) {
    json::Record out = json::Record::object();
    out["id"] = settings.id;
    out["theme"] = settings.theme;
    out["fontFamily"] = settings.font_family;
    out["fontSize"] = settings.font_size;
    out["cursorStyle"] = settings.cursor_style;
    out["scrollback"] = settings.scrollback;
    out["defaultPort"] = settings.default_port;
    out["defaultUser"] = json::encode(settings.default_user);
    out["confirmDisconnect"] = settings.confirm_disconnect;
    out["autoUpdate"] = settings.auto_update;
    out["telemetry"] = settings.telemetry;
    out["localShell"] = json::encode(settings.local_shell);
    out["restoreTabs"] = settings.restore_tabs;
    out["reconnectEnabled"] = settings.reconnect_enabled;
    out["deployEnabled"] = settings.deploy_enabled;
    return out;
}

// The input carries no id. Names and ranges are not checked here; that is left to normalize.
std::expected<storage::models::SettingsInput, json::Error>
json::Codec<storage::models::SettingsInput>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "SettingsInput");
    storage::models::SettingsInput input;
    reader.field("theme", input.theme);
    reader.field("fontFamily", input.font_family);
    reader.field("fontSize", input.font_size);
    reader.field("cursorStyle", input.cursor_style);
    reader.field("scrollback", input.scrollback);
    reader.field("defaultPort", input.default_port);
    reader.optional_field("defaultUser", input.default_user);
    reader.field("confirmDisconnect", input.confirm_disconnect);
    reader.field("autoUpdate", input.auto_update);
    reader.field("telemetry", input.telemetry);
    reader.optional_field("localShell", input.local_shell);
    reader.defaulted_field("restoreTabs", input.restore_tabs);
    reader.defaulted_field("reconnectEnabled", input.reconnect_enabled);
    reader.defaulted_field("deployEnabled", input.deploy_enabled);
    return reader.finish(std::move(input));
}
