// The assistant settings end to end through harbrek-driver: the start-up read creates the row,
// and ai_settings_get answers it.
#include <gtest/gtest.h>

#include <thread>

#include "storage/database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// "id|config|updated_at" of every settings row, read behind the program's back.
std::vector<std::string> settings_rows(const std::filesystem::path& database) {
    // A failure to open or prepare comes back as a single row holding the error text, so the row
    // comparisons in the test print the reason.
    auto connection = storage::Connection::open({database});
    if (!connection)
        return {"cannot open: " + connection.error().message};
    auto select = (*connection)->prepare("SELECT id || '|' || config || '|' || updated_at FROM ai_settings");
    if (!select)
        return {"cannot read: " + select.error().message};
    std::vector<std::string> rows;
    // A step that fails ends the loop just as the end of the rows does, and what was read so far
    // is returned.
    while (select->step().value_or(false))
        rows.push_back(select->column_text(0));
    return rows;
}

TEST(AiSettingsDriverTest, StartUpCreatesTheRowAndGetAnswersItWithItsTime) {
    test_support::TempDir data;
    const auto database = data.path() / "com.harbrekterminal.desktop" / "harbrek.db";
    // Taken before the program starts and cut to whole seconds. A row stamped within the same
    // second compares equal, so the check below is greater-or-equal.
    const auto started_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ChildProcess driver(test_support::ChildOptions{
        {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", data.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));

    // No command sent: the background read alone inserts the row.
    std::vector<std::string> rows;
    // The row may appear some time after the start-up message, so poll: 200 tries with 50 ms
    // between them wait about 10 s.
    for (int attempt = 0; attempt < 200 && rows.empty(); ++attempt) {
        rows = settings_rows(database);
        if (rows.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(rows.size(), 1u);
    const std::string prefix = "default|{}|";
    ASSERT_EQ(rows[0].substr(0, prefix.size()), prefix);
    // What follows the 11 characters of "default|{}|" is the time, as in "default|{}|1700000000".
    const std::string stamp = rows[0].substr(prefix.size());
    EXPECT_GE(std::stoll(stamp), started_at);

    // The row holds an empty config, so the settings spelled out here are defaults the program
    // fills in when it answers. The stored time is spliced in unquoted, as a JSON number.
    const std::string answer =
        R"({"id":"default","enabled":false,"defaultProvider":null,"defaultModel":null,"localOnly":false,)"
        R"("previewContext":true,"redactionMode":"strict","config":{"providerModels":{},"includeHostNotes":false,)"
        R"("contextCharBudget":16000,"modeModels":{},"openaiCompatibleBaseUrl":"","openaiCompatibleModel":"local",)"
        R"("autoContinueAfterPlan":true},"updatedAt":)" +
        stamp + "}";
    // The second call must give the same text, time included: reading the settings may not touch
    // updated_at.
    for (int id = 1; id <= 2; ++id) {
        driver.write_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"ai_settings_get","args":{}})");
        EXPECT_EQ(driver.next_stdout_line(10s).value_or("<no answer>"),
                  R"({"id":)" + std::to_string(id) + R"(,"ok":)" + answer + "}");
    }
    driver.write_line(R"({"cmd":"__exit"})");
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
    EXPECT_EQ(settings_rows(database).size(), 1u);
}

} // namespace
