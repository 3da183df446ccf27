// Settings: the defaults and their JSON form, update validation and decoding, the config text and
// the row conversion.
#include <gtest/gtest.h>

#include "storage/models/settings.h"
#include "json/json.h"

namespace {

using storage::models::Settings;
using storage::models::SettingsConfig;
using storage::models::SettingsInput;
using storage::models::SettingsRow;

// This base passes normalize. The switches and the two optional texts keep their defaults, so a
// case sets only what it is about.
SettingsInput valid_settings_input() {
    SettingsInput input;
    input.theme = "dark";
    input.font_family = "JetBrains Mono";
    input.font_size = 14;
    input.cursor_style = "block";
    input.scrollback = 10000;
    input.default_port = 22;
    return input;
}

// The change is applied to a fresh copy of the valid input, so rows are independent. A template is
// needed because each lambda has its own type.
template <class Change> SettingsInput with(Change change) {
    SettingsInput input = valid_settings_input();
    change(input);
    return input;
}

// The switches are stored as integers, and "{}" leaves the settings kept in the config text at
// their defaults. The row must stay equal to Settings::defaults(), which the last check of the row
// test relies on.
SettingsRow default_row() {
    SettingsRow row;
    row.id = "default";
    row.theme = "dark";
    row.font_family = "JetBrains Mono";
    row.font_size = 14;
    row.cursor_style = "block";
    row.scrollback = 10000;
    row.default_port = 22;
    row.confirm_disconnect = 1;
    row.auto_update = 1;
    row.telemetry = 0;
    row.config = "{}";
    return row;
}

TEST(SettingsTest, DefaultsAreWrittenWithEveryKeyInOrder) {
    EXPECT_EQ(
        json::write(json::encode(Settings::defaults())),
        R"({"id":"default","theme":"dark","fontFamily":"JetBrains Mono","fontSize":14,"cursorStyle":"block",)"
        R"("scrollback":10000,"defaultPort":22,"defaultUser":null,"confirmDisconnect":true,"autoUpdate":true,)"
        R"("telemetry":false,"localShell":null,"restoreTabs":true,"reconnectEnabled":true,"deployEnabled":true})");
    // The local shell and three of the switches are stored together as one JSON text. config()
    // picks those four out of the full settings.
    EXPECT_EQ(Settings::defaults().config().to_json().value(),
              R"({"localShell":null,"restoreTabs":true,"reconnectEnabled":true,"deployEnabled":true})");
}

// Theme and cursor style names must match in letter case, so "Dark" and "Bar" are refused. Only
// the first failure is returned: with the theme "neon" and port 0, the port is not mentioned.
TEST(SettingsInputTest, NormalizeReportsTheFirstFailingCheck) {
    struct Case {
        const char* what;
        SettingsInput input;
        const char* message;
    };
    const char* theme_message = "Theme must be system, light, dark, solarized-dark, or one-dark.";
    const char* font_size_message = "Font size must be between 8 and 32.";
    const char* scrollback_message = "Scrollback must be between 100 and 100000.";
    const Case cases[] = {
        {"theme in another case", with([](SettingsInput& s) { s.theme = "Dark"; }), theme_message},
        {"blank theme", with([](SettingsInput& s) { s.theme = "  "; }), theme_message},
        {"bad theme hides a bad port", with([](SettingsInput& s) {
             s.theme = "neon";
             s.default_port = 0;
         }),
         theme_message},
        {"blank font family", with([](SettingsInput& s) { s.font_family = " \t "; }), "Font family is required."},
        {"font family of 121 bytes", with([](SettingsInput& s) { s.font_family = std::string(121, 'f'); }),
         "Keep font family names under 120 characters."},
        {"font size 7", with([](SettingsInput& s) { s.font_size = 7; }), font_size_message},
        {"font size 33", with([](SettingsInput& s) { s.font_size = 33; }), font_size_message},
        {"cursor style in another case", with([](SettingsInput& s) { s.cursor_style = "Bar"; }),
         "Cursor style must be block, underline, or bar."},
        {"scrollback 99", with([](SettingsInput& s) { s.scrollback = 99; }), scrollback_message},
        {"scrollback 100001", with([](SettingsInput& s) { s.scrollback = 100001; }), scrollback_message},
        {"default port 0", with([](SettingsInput& s) { s.default_port = 0; }),
         "Default port must be between 1 and 65535."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clean = c.input.normalize();
        ASSERT_FALSE(clean.has_value());
        EXPECT_EQ(clean.error(), AppError::validation(c.message));
    }
}

TEST(SettingsInputTest, NormalizeAcceptsTheEdgesAndTrims) {
    struct Case {
        const char* what;
        SettingsInput input;
        SettingsInput clean;
    };
    // Both ends of a range belong to it: sizes 8 and 32 and scrollbacks 100 and 100000 pass. The
    // length of a font name is measured after trimming, so a blank followed by 120 letters, 121
    // bytes in all, is accepted.
    const Case cases[] = {
        {"theme with blanks", with([](SettingsInput& s) { s.theme = " solarized-dark\n"; }),
         with([](SettingsInput& s) { s.theme = "solarized-dark"; })},
        {"font family of 120 bytes, trimmed",
         with([](SettingsInput& s) { s.font_family = " " + std::string(120, 'f'); }),
         with([](SettingsInput& s) { s.font_family = std::string(120, 'f'); })},
        {"font size 8", with([](SettingsInput& s) { s.font_size = 8; }),
         with([](SettingsInput& s) { s.font_size = 8; })},
        {"font size 32", with([](SettingsInput& s) { s.font_size = 32; }),
         with([](SettingsInput& s) { s.font_size = 32; })},
        {"cursor style with blanks", with([](SettingsInput& s) { s.cursor_style = " underline "; }),
         with([](SettingsInput& s) { s.cursor_style = "underline"; })},
        {"scrollback 100", with([](SettingsInput& s) { s.scrollback = 100; }),
         with([](SettingsInput& s) { s.scrollback = 100; })},
        {"scrollback 100000", with([](SettingsInput& s) { s.scrollback = 100000; }),
         with([](SettingsInput& s) { s.scrollback = 100000; })},
        {"default ports 1 and 65535", with([](SettingsInput& s) { s.default_port = 65535; }),
         with([](SettingsInput& s) { s.default_port = 65535; })},
        {"blank default user and local shell become absent", with([](SettingsInput& s) {
             // The no-break space is white space to the trimming rule, so both texts become absent
             // and the result equals the unchanged base input.
             s.default_user = "  ";
             s.local_shell = "\u00a0";
         }),
         valid_settings_input()},
        {"default user and local shell trimmed", with([](SettingsInput& s) {
             s.default_user = " root ";
             s.local_shell = " /bin/zsh ";
         }),
         with([](SettingsInput& s) {
             s.default_user = "root";
             s.local_shell = "/bin/zsh";
         })},
        {"switches copied", with([](SettingsInput& s) {
             s.telemetry = true;
             s.deploy_enabled = false;
         }),
         with([](SettingsInput& s) {
             s.telemetry = true;
             s.deploy_enabled = false;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clean = c.input.normalize();
        // This must stop the test on a failure, since the next line dereferences the result.
        ASSERT_TRUE(clean.has_value()) << clean.error().message;
        EXPECT_EQ(*clean, c.clean);
    }
}

TEST(SettingsInputTest, DecodingRequiresTheNineKeysAndDefaultsTheSwitches) {
    // These are the nine required keys. The optional texts and the three switches for tabs,
    // reconnecting and deploying are left out on purpose.
    const json::Value base = json::parse(R"({"theme":"dark","fontFamily":"Mono","fontSize":14,"cursorStyle":"bar",)"
                                         R"("scrollback":1000,"defaultPort":22,"confirmDisconnect":false,)"
                                         R"("autoUpdate":false,"telemetry":true})")
                                 .value();
    const auto decoded = json::decode<SettingsInput>(base).value();
    EXPECT_EQ(decoded.default_user, std::nullopt);
    EXPECT_EQ(decoded.local_shell, std::nullopt);
    // A missing switch of this group means on, not off.
    EXPECT_TRUE(decoded.restore_tabs && decoded.reconnect_enabled && decoded.deploy_enabled);
    // These two values and telemetry are the opposite of Settings::defaults(), so a decoder that
    // ignored the keys and used those defaults would fail here.
    EXPECT_FALSE(decoded.confirm_disconnect || decoded.auto_update);
    EXPECT_TRUE(decoded.telemetry);

    struct Case {
        const char* key;
        json::Value value;
    };
    // The numbers lie outside their types: 65536 is one more than 16 bits hold, and 4294967296 is
    // one more than 32 bits hold. A key that may be missing must still have the right type when it
    // is present, as restoreTabs and defaultUser show.
    const Case refused[] = {
        {"fontSize", 70000}, {"defaultPort", -1}, {"defaultPort", 65536}, {"scrollback", 4294967296},
        {"fontSize", 14.5},  {"theme", nullptr},  {"restoreTabs", "yes"}, {"defaultUser", 5},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.key) + " = " + json::write(c.value));
        // Every case works on its own copy of the valid object. Otherwise the first bad value
        // would stay in place and cause all later refusals.
        json::Value args = base;
        // This replaces a key of the base or adds one that it lacks, such as restoreTabs.
        args[c.key] = c.value;
        EXPECT_FALSE(json::decode<SettingsInput>(args).has_value());
    }
    json::Value missing = base;
    missing.erase("telemetry");
    EXPECT_EQ(json::decode<SettingsInput>(missing).error().message, "missing field `telemetry`");
}

// parse returns a config and not an error, so a damaged text cannot stop the settings from being
// read. It is all or nothing: one bad value discards the good ones too. With restoreTabs "yes" and
// deployEnabled false, deploying comes out as true, its default.
TEST(SettingsConfigTest, AnUnreadableConfigGivesTheDefaults) {
    const SettingsConfig defaults{};
    // The values are the local shell, then the switches for restoring tabs, reconnecting and
    // deploying. The matching text in the table leaves out reconnectEnabled, which therefore takes
    // its default of true, and its unknown key "theme" is ignored.
    const SettingsConfig custom{"/bin/fish", false, true, false};
    struct Case {
        const char* text;
        SettingsConfig config;
    };
    const Case cases[] = {
        {"{}", defaults},
        {R"({"localShell":"/bin/fish","restoreTabs":false,"deployEnabled":false,"theme":"x"})", custom},
        {R"({"restoreTabs":"yes","deployEnabled":false})", defaults},
        {R"({"localShell":5,"deployEnabled":false})", defaults},
        {R"({"deployEnabled":false,"deployEnabled":false})", defaults},
        {R"({"deployEnabled":null})", defaults},
        {"not json", defaults},
        {"[]", defaults},
        {"true", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettingsConfig::parse(c.text), c.config);
    }
    EXPECT_EQ(custom.to_json().value(),
              R"({"localShell":"/bin/fish","restoreTabs":false,"reconnectEnabled":true,"deployEnabled":false})");
    // What to_json writes must be readable again; if parse refused it, the user's choices would
    // silently turn into the defaults.
    EXPECT_EQ(SettingsConfig::parse(custom.to_json().value()), custom);
}

// The limits here are those of the number types, not those of normalize. Font size 65535 is read,
// and 65536 is refused.
TEST(SettingsRowTest, OnlyValuesOutsideTheirTypesFailTheRead) {
    struct Case {
        const char* what;
        SettingsRow row;
    };
    auto row_with = [](auto change) {
        SettingsRow row = default_row();
        change(row);
        return row;
    };
    const Case refused[] = {
        {"font size 65536", row_with([](SettingsRow& r) { r.font_size = 65536; })},
        {"negative font size", row_with([](SettingsRow& r) { r.font_size = -1; })},
        {"scrollback 2^32", row_with([](SettingsRow& r) { r.scrollback = 4294967296; })},
        {"default port 70000", row_with([](SettingsRow& r) { r.default_port = 70000; })},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto settings = storage::models::settings_from_row(c.row);
        ASSERT_FALSE(settings.has_value());
        EXPECT_EQ(settings.error(), AppError::database());
    }

    // Stored values are taken as they are, without the update's checks.
    const auto odd = storage::models::settings_from_row(row_with([](SettingsRow& r) {
                         r.theme = "neon";
                         r.font_size = 65535;
                         r.scrollback = 0;
                         r.default_port = 0;
                         r.confirm_disconnect = 0;
                         r.auto_update = 0;
                         // A switch column is read as on when it is not zero, so -3 turns
                         // telemetry on.
                         r.telemetry = -3;
                         r.default_user = "root";
                         // The config text names two of its four settings; the other two keep
                         // their defaults.
                         r.config = R"({"localShell":"/bin/zsh","reconnectEnabled":false})";
                     })).value();
    // Starting from the defaults covers the fields that the row does not change, among them
    // restore_tabs and deploy_enabled, which the config text leaves out.
    Settings expected = Settings::defaults();
    expected.theme = "neon";
    expected.font_size = 65535;
    expected.scrollback = 0;
    expected.default_port = 0;
    expected.confirm_disconnect = false;
    expected.auto_update = false;
    expected.telemetry = true;
    expected.default_user = "root";
    expected.local_shell = "/bin/zsh";
    expected.reconnect_enabled = false;
    EXPECT_EQ(odd, expected);
    // A row holding the default values with an empty config object must give exactly the built-in
    // defaults, so a change to one of them has to be made in default_row too.
    EXPECT_EQ(storage::models::settings_from_row(default_row()).value(), Settings::defaults());
}

} // namespace
