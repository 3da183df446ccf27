// The settings repository: the row "default" created on first read (also when another reader got
// there first), updates written whole, and rows that can no longer be read.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/pool.h"
#include "storage/repositories/settings.h"
#include "support/database.h"

namespace {

namespace settings = storage::repositories::settings;
using storage::models::Settings;
using storage::models::SettingsInput;

// Every test starts on its own migrated database, in which the row "default" does not exist yet.
// get and update wait for the repository's asynchronous answer, while column reads the table with
// plain SQL, so a test can look at the stored text without triggering the creation that a first
// get performs.
class SettingsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    Result<Settings> get() { return runtime::block_on(settings::get_settings(pool())); }
    Result<Settings> update(SettingsInput input) {
        return runtime::block_on(settings::update_settings(pool(), std::move(input)));
    }

    // One text column of the settings row with this id, or "<none>".
    std::string column(std::string_view name, std::string_view id = "default") const {
        auto lease = pool()->acquire();
        EXPECT_TRUE(lease.has_value());
        auto select = (*lease)->prepare("SELECT " + std::string(name) + " FROM settings WHERE id = ?");
        EXPECT_TRUE(select.has_value());
        select->bind(1, id);
        if (!select->step().value_or(false))
            return "<none>";
        return select->is_null(0) ? "<null>" : select->column_text(0);
    }

    static SettingsInput custom_input() {
        // The spaces in the theme and the blank user are there to be cleaned: they come back as
        // "light" and as no user at all. restore_tabs and reconnect_enabled are left at the
        // input's own defaults, which the tests expect to be stored as true.
        return SettingsInput{.theme = " light ",
                             .font_family = "Fira Code",
                             .font_size = 16,
                             .cursor_style = "bar",
                             .scrollback = 5000,
                             .default_port = 2222,
                             .default_user = "  ",
                             .confirm_disconnect = false,
                             .auto_update = false,
                             .telemetry = true,
                             .local_shell = "/bin/zsh",
                             .deploy_enabled = false};
    }

    test_support::TestDatabase m_db;
};

TEST_F(SettingsRepositoryTest, TheFirstReadCreatesTheDefaultRow) {
    EXPECT_EQ(column("theme"), "<none>");
    EXPECT_EQ(get().value(), Settings::defaults());
    EXPECT_EQ(column("theme"), "dark");
    // The whole JSON text is compared, so the key order and the explicit null for an unset shell
    // are pinned too.
    EXPECT_EQ(column("config"),
              R"({"localShell":null,"restoreTabs":true,"reconnectEnabled":true,"deployEnabled":true})");
    EXPECT_EQ(get().value(), Settings::defaults());
    // The row migration 1 inserted is neither read nor changed.
    EXPECT_EQ(column("theme", "app"), "system");
    EXPECT_EQ(column("config", "app"), "{}");
}

TEST_F(SettingsRepositoryTest, TheInsertPathLeavesAnExistingRowAsItIs) {
    // A second first reader finds the row already there and answers it, not a conflict.
    EXPECT_EQ(runtime::block_on(settings::insert_defaults(pool())).value(), Settings::defaults());
    EXPECT_EQ(runtime::block_on(settings::insert_defaults(pool())).value(), Settings::defaults());

    // With values other than the defaults in the row, a third insert_defaults shows that it
    // answers what is stored and does not reset it.
    const Settings updated = update(custom_input()).value();
    EXPECT_EQ(updated.theme, "light");
    auto again = runtime::block_on(settings::insert_defaults(pool()));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, updated);
    EXPECT_EQ(get().value(), updated);
}

TEST_F(SettingsRepositoryTest, UpdateWritesEveryColumnAndAnswersTheStoredRow) {
    const auto updated = update(custom_input());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    Settings expected{.id = "default",
                      .theme = "light",
                      .font_family = "Fira Code",
                      .font_size = 16,
                      .cursor_style = "bar",
                      .scrollback = 5000,
                      .default_port = 2222,
                      .default_user = std::nullopt,
                      .confirm_disconnect = false,
                      .auto_update = false,
                      .telemetry = true,
                      .local_shell = "/bin/zsh",
                      .restore_tabs = true,
                      .reconnect_enabled = true,
                      .deploy_enabled = false};
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(get().value(), expected);
    EXPECT_EQ(column("default_user"), "<null>");
    EXPECT_EQ(column("config"),
              R"({"localShell":"/bin/zsh","restoreTabs":true,"reconnectEnabled":true,"deployEnabled":false})");

    // A second update replaces the whole row.
    SettingsInput back = custom_input();
    // back differs from the first input in three fields, and expected follows with the same three;
    // resetting local_shell must clear the stored shell, not leave "/bin/zsh" from the first
    // update.
    back.theme = "dark";
    back.local_shell.reset();
    back.deploy_enabled = true;
    expected.theme = "dark";
    expected.local_shell.reset();
    expected.deploy_enabled = true;
    EXPECT_EQ(update(back).value(), expected);
}

TEST_F(SettingsRepositoryTest, AnInvalidUpdateTouchesNothing) {
    SettingsInput input = custom_input();
    input.scrollback = 99;
    EXPECT_EQ(update(input).error(), AppError::validation("Scrollback must be between 100 and 100000."));
    // Not even the default row is there afterwards: a rejected input leaves the table as it was.
    EXPECT_EQ(column("theme"), "<none>");
}

TEST_F(SettingsRepositoryTest, AStoredValueOutsideItsTypeFailsEveryReadAndUpdate) {
    for (const char* assignment : {"font_size = 70000", "scrollback = -1", "default_port = 65536"}) {
        SCOPED_TRACE(assignment);
        ASSERT_TRUE(get().has_value());
        // Plain SQL goes around the repository's validation; 65536, for example, is one above the
        // largest port number.
        m_db.execute("UPDATE settings SET " + std::string(assignment) + " WHERE id = 'default'");
        EXPECT_EQ(get().error(), AppError::database());
        EXPECT_EQ(update(custom_input()).error(), AppError::database());
        // The refused update would have written "light".
        EXPECT_EQ(column("theme"), "dark");
        // Without this the broken value would stay, and the get at the top of the next pass would
        // fail.
        m_db.execute("DELETE FROM settings WHERE id = 'default'");
    }
}

TEST_F(SettingsRepositoryTest, AConfigOfTheWrongShapeReadsAsDefaults) {
    struct Case {
        const char* config;
        bool deploy_enabled;
    };
    // In the first case one key of the wrong type discards the whole config, so the valid false
    // beside it is lost and deploy_enabled reads true. In the last case the absent keys take their
    // defaults and the stored false is kept.
    const Case cases[] = {{R"({"restoreTabs":"yes","deployEnabled":false})", true},
                          {"{}", true},
                          {"[]", true},
                          {R"({"deployEnabled":false})", false}};
    // The UPDATE below needs the row to exist; otherwise it would match nothing and the false of
    // the last case would not be stored.
    ASSERT_TRUE(get().has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        m_db.execute("UPDATE settings SET config = '" + std::string(c.config) + "' WHERE id = 'default'");
        const Settings read = get().value();
        EXPECT_EQ(read.local_shell, std::nullopt);
        EXPECT_TRUE(read.restore_tabs);
        EXPECT_TRUE(read.reconnect_enabled);
        EXPECT_EQ(read.deploy_enabled, c.deploy_enabled);
    }
}

} // namespace
