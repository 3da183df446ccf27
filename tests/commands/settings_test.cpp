// The settings commands dispatched in-process through the command table: the record of a fresh
// database, every validation edge of an update, bridge texts and rows changed behind our back.
#include <gtest/gtest.h>

#include <future>

#include "app/command_table.h"
#include "command_harness.h"
#include "runtime/runtime.h"
#include "storage/app_state.h"
#include "support/database.h"

namespace {

using test_support::error_record;

using namespace std::chrono_literals;

// Compared with command answers as text, so key order and spacing matter as much as the values. It
// also serves as the parsed base of the update inputs below.
const char* const fresh_settings =
    R"({"id":"default","theme":"dark","fontFamily":"JetBrains Mono","fontSize":14,"cursorStyle":"block",)"
    R"("scrollback":10000,"defaultPort":22,"defaultUser":null,"confirmDisconnect":true,"autoUpdate":true,)"
    R"("telemetry":false,"localShell":null,"restoreTabs":true,"reconnectEnabled":true,"deployEnabled":true})";

// Owns one database and one command table per test, so whatever a test stores is gone before the
// next one starts.
class SettingsCommandsTest : public ::testing::Test {
protected:
    // The state has to be registered before the first dispatch, since the settings commands run
    // against whatever m_app.state holds.
    SettingsCommandsTest() { m_app.state.add(std::make_shared<storage::AppState>(storage::AppState{m_db.pool()})); }

    // Turns the callback style of dispatch into a plain return value. The callback fulfils a
    // promise on this stack frame and the future hands the reply back, which works whether the
    // callback runs inside dispatch or later.
    commands::Reply call(std::string name, json::Value args) {
        std::promise<commands::Reply> answer;
        auto future = answer.get_future();
        app::Invoke invoke{std::move(name), std::move(args),
                           [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }};
        EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    // Answers the record as text so that tests can compare it whole. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::string get_text() {
        auto reply = call("settings_get", json::Value::object());
        EXPECT_TRUE(reply.ok);
        return json::write(reply.value);
    }

    // A complete update input: the fresh record without its id.
    static json::Value full_input() {
        json::Value input = json::parse(fresh_settings).value();
        input.erase("id");
        return input;
    }

    static json::Value update_args(json::Value input) { return json::Value{{"input", std::move(input)}}; }

    // Declared before m_app so that it is built first and destroyed last; the state in m_app is
    // made from this database's pool.
    test_support::TestDatabase m_db;
    commands::AppHandle m_app;
};

TEST_F(SettingsCommandsTest, AFreshDatabaseAnswersTheDefaults) {
    EXPECT_EQ(get_text(), fresh_settings);
    // The second read has to match the first, so reading must leave no visible change in the
    // record.
    EXPECT_EQ(get_text(), fresh_settings);
}

// The cases share one database but do not build on each other. Every update sends a complete
// input, so a value stored by one case is overwritten by the next: after "one-dark" is stored, the
// fontSize 8 case sends theme "dark" again.
TEST_F(SettingsCommandsTest, UpdateEdges) {
    struct Case {
        const char* key;
        json::Value value;
        // The stored value answered back, or the error record.
        json::Value stored;
        // Null means the update must be accepted, and only then is stored looked at. The blank
        // defaultUser case has both null: it is accepted and stored as null.
        const char* error;
    };
    const char* theme = "Theme must be system, light, dark, solarized-dark, or one-dark.";
    const char* font_size = "Font size must be between 8 and 32.";
    const char* scrollback = "Scrollback must be between 100 and 100000.";
    // The numeric limits are probed on both sides, such as 7 and 8 or 32 and 33. Surrounding
    // spaces are trimmed before the check, so " dark " is stored as "dark", while "Dark" is
    // refused because case counts. A port of 65536 is missing here because it already fails
    // decoding, which a later test covers.
    const Case cases[] = {
        {"theme", " dark ", "dark", nullptr},
        {"theme", "Dark", nullptr, theme},
        {"theme", "one-dark", "one-dark", nullptr},
        {"fontSize", 7, nullptr, font_size},
        {"fontSize", 8, 8, nullptr},
        {"fontSize", 32, 32, nullptr},
        {"fontSize", 33, nullptr, font_size},
        {"scrollback", 99, nullptr, scrollback},
        {"scrollback", 100, 100, nullptr},
        {"scrollback", 100000, 100000, nullptr},
        {"scrollback", 100001, nullptr, scrollback},
        {"defaultPort", 0, nullptr, "Default port must be between 1 and 65535."},
        {"defaultPort", 65535, 65535, nullptr},
        {"defaultUser", "  ", nullptr, nullptr},
        {"defaultUser", " admin ", "admin", nullptr},
        {"fontFamily", std::string(120, 'f'), std::string(120, 'f'), nullptr},
        {"fontFamily", std::string(121, 'f'), nullptr, "Keep font family names under 120 characters."},
        {"fontFamily", " ", nullptr, "Font family is required."},
        {"cursorStyle", "beam", nullptr, "Cursor style must be block, underline, or bar."},
        {"localShell", " /bin/zsh ", "/bin/zsh", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + json::write(c.value));
        // Starts from the defaults each time, so the key under test is the only one that can cause
        // a refusal.
        json::Value input = full_input();
        input[c.key] = c.value;
        auto reply = call("settings_update", update_args(input));
        if (c.error) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(json::write(reply.value), error_record("VALIDATION", c.error));
            continue;
        }
        // Stops the test here on a refusal, because the next line indexes the reply as a settings
        // record.
        ASSERT_TRUE(reply.ok) << json::write(reply.value);
        EXPECT_EQ(json::write(reply.value[c.key]), json::write(c.stored));
        // Reads the value back with a separate command, which shows that it was stored and not
        // merely echoed in the update's reply.
        EXPECT_EQ(json::write(json::parse(get_text()).value()[c.key]), json::write(c.stored));
    }
}

// The switches are first stored as false, so a true after they are omitted can only come from the
// default and not from the stored row.
TEST_F(SettingsCommandsTest, OmittedSwitchesAreTrue) {
    json::Value off = full_input();
    for (const char* key : {"restoreTabs", "reconnectEnabled", "deployEnabled"})
        off[key] = false;
    ASSERT_TRUE(call("settings_update", update_args(off)).ok);
    json::Value omitted = full_input();
    // The two nullable texts are left out as well, to show that they are optional and come back as
    // null.
    for (const char* key : {"restoreTabs", "reconnectEnabled", "deployEnabled", "defaultUser", "localShell"})
        omitted.erase(key);
    auto reply = call("settings_update", update_args(omitted));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(json::write(reply.value), fresh_settings);
}

// These inputs fail while the arguments are decoded, before the range checks. A font size of 33
// fits a u16 and gets a VALIDATION record, but 70000 exceeds 65535 and gets a plain text.
TEST_F(SettingsCommandsTest, UndecodableInputIsRefusedByTheBridgeAndChangesNothing) {
    struct Case {
        const char* what;
        json::Value args;
        const char* text;
    };
    auto with = [](const char* key, json::Value value) {
        json::Value input = full_input();
        input[key] = std::move(value);
        return update_args(std::move(input));
    };
    const Case cases[] = {
        {"no input", json::Value::object(),
         "invalid args `input` for command `settings_update`: command settings_update missing required key input"},
        {"font size 70000", with("fontSize", 70000),
         "invalid args `input` for command `settings_update`: invalid value: integer `70000`, expected u16"},
        {"default port 65536", with("defaultPort", 65536),
         "invalid args `input` for command `settings_update`: invalid value: integer `65536`, expected u16"},
        {"negative port", with("defaultPort", -1),
         "invalid args `input` for command `settings_update`: invalid value: integer `-1`, expected u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call("settings_update", c.args);
        EXPECT_FALSE(reply.ok);
        // The reply value is compared as a bare string here, not as the JSON error record that
        // validation failures carry.
        EXPECT_EQ(reply.value, c.text);
    }
    EXPECT_EQ(get_text(), fresh_settings);
}

TEST_F(SettingsCommandsTest, RowsChangedByOtherMeans) {
    EXPECT_EQ(get_text(), fresh_settings);
    // "yes" is not a boolean. The valid deployEnabled false beside it is ignored too, as the next
    // read still answers true, so one wrong type discards the whole config and not just its own
    // key.
    m_db.execute(R"(UPDATE settings SET config = '{"restoreTabs":"yes","deployEnabled":false}' WHERE id = 'default')");
    EXPECT_EQ(get_text(), fresh_settings);

    // 70000 does not fit a u16 port. Unlike the bad config, a bad column is not replaced by a
    // default: the read fails.
    m_db.execute("UPDATE settings SET default_port = 70000 WHERE id = 'default'");
    const std::string database = error_record("DATABASE", "The local database operation failed. Please try again.");
    auto read = call("settings_get", json::Value::object());
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(json::write(read.value), database);
    // The input is valid and carries port 22, yet the update fails as well, so it cannot be used
    // to repair such a row.
    auto update = call("settings_update", update_args(full_input()));
    EXPECT_FALSE(update.ok);
    EXPECT_EQ(json::write(update.value), database);
}

} // namespace
