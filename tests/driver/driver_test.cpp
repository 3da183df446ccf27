// The backend end to end through harbrek-driver: start-up, the database, commands, the log.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "json/json.h"
#include "storage/database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Runs the backend as a child process: each case starts the driver, writes JSON request lines to
// it and checks the answer lines on standard output, the log lines on standard error and the exit
// status. The state that ties a case together is its temporary folder, handed over as
// XDG_DATA_HOME. Starts within one case therefore open the same database, and a case can stop the
// driver, alter rows with direct SQL and start again to see what start-up makes of them.
class DriverTest : public ::testing::Test {
protected:
    // The test's own log settings never leak in: only what a case sets.
    std::unique_ptr<ChildProcess> start(std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("XDG_DATA_HOME", m_dir.path().string());
        // The last list names variables kept out of the inherited environment. An entry of the
        // same name in env still has to take effect, which the log filter case depends on.
        return std::make_unique<ChildProcess>(
            test_support::ChildOptions{{HARBREK_DRIVER_BINARY}, env, {"HARBREK_LOG", "NO_COLOR"}});
    }

    // Sends one request and returns the answer line.
    static std::string call(ChildProcess& driver, const std::string& request) {
        driver.write_line(request);
        // Takes the next line whatever its id, so only one request may be open at a time. A
        // timeout gives a text that no expected answer equals, and the comparison then fails
        // showing it.
        return driver.next_stdout_line(10s).value_or("<no answer>");
    }

    static int stop(ChildProcess& driver) {
        driver.write_line(R"({"cmd":"__exit"})");
        // A driver that does not end within ten seconds gives -1, so a check for 0 also covers a
        // hang.
        return driver.wait_exit(10s).value_or(-1);
    }

    std::filesystem::path database() const { return m_dir.path() / "com.harbrekterminal.desktop" / "harbrek.db"; }

    // Run it only after the driver has stopped. A failed ASSERT here leaves just this helper: the
    // case is marked as failed but goes on.
    void sql(std::string_view text) const {
        auto connection = storage::Connection::open({database()});
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE((*connection)->execute(text).has_value());
    }

    test_support::TempDir m_dir;
};

std::size_t index_of(const std::vector<std::string>& lines, std::string_view text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    // A missing text gives one past the last index, so it sorts after every line that was found:
    // in a log of two lines a match in the second gives 1 and no match gives 2.
    return lines.size();
}

std::size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
    return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
}

TEST_F(DriverTest, FreshStartMigratesAndAnswersTheSystemCommands) {
    auto driver = start();
    // The database file is looked for only after this log line; checking straight after the start
    // would race with start-up.
    ASSERT_TRUE(driver->wait_stderr_containing("local database initialized", 20s));
    EXPECT_TRUE(std::filesystem::exists(database()));
    auto log = driver->stderr_lines();
    EXPECT_LT(index_of(log, "starting Harbrek Terminal"), index_of(log, "local database initialized"));

    EXPECT_EQ(call(*driver, R"({"id":1,"cmd":"health_check","args":{}})"), R"({"id":1,"ok":"Desktop bridge is ready."})");
    EXPECT_EQ(call(*driver, R"({"id":2,"cmd":"health_check","args":{"x":1}})"), R"({"id":2,"ok":"Desktop bridge is ready."})");
    EXPECT_EQ(call(*driver, R"({"id":3,"cmd":"build_info","args":{}})"),
              R"({"id":3,"ok":{"version":"1.2.0","desktopShell":true}})");
    // Command names must match exactly: a capital letter here and a trailing space in the next
    // request both end as not found. The next one also shows that a string id comes back
    // unchanged.
    EXPECT_EQ(call(*driver, R"({"id":4,"cmd":"Hosts_list","args":{}})"), R"({"id":4,"err":"Command Hosts_list not found"})");
    EXPECT_EQ(call(*driver, R"({"id":"five","cmd":"health_check ","args":{}})"),
              R"({"id":"five","err":"Command health_check  not found"})");
    EXPECT_EQ(stop(*driver), 0);
    // Two of the five requests reached the command, ids 1 and 2; the name with the trailing space
    // must not count.
    EXPECT_EQ(count_of(driver->stderr_lines(), "health check requested"), 2u);
    EXPECT_EQ(count_of(driver->stderr_lines(), "reconciled interrupted AI runs"), 0u);
}

TEST_F(DriverTest, IgnoresSigpipeFromStartUp) {
    auto driver = start();
    // Waits for the first log line only, not for the database, so the signal has to be ignored by
    // the time that line is written.
    ASSERT_TRUE(driver->wait_stderr_containing("starting Harbrek Terminal", 20s));
    EXPECT_TRUE(test_support::ignores_signal(driver->pid(), SIGPIPE));
    EXPECT_EQ(stop(*driver), 0);
}

TEST_F(DriverTest, AnUnusableDataDirectoryStopsStartUpBeforeAnyAnswer) {
    // A plain file takes the name of the data folder, so the folder cannot be created.
    std::ofstream(m_dir.path() / "com.harbrekterminal.desktop") << "a file, not a folder";
    auto driver = start();
    // Written without waiting for start-up, so the request is already there if the driver ever
    // reads one. The empty standard output below then shows that it was not served.
    driver->write_line(R"({"id":1,"cmd":"health_check","args":{}})");
    auto status = driver->wait_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_FALSE(driver->killed_by_signal());
    EXPECT_TRUE(driver->stdout_lines().empty());
    auto log = driver->stderr_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with("The application data directory could not be created.")) << log.back();
}

TEST_F(DriverTest, AChangedMigrationRecordStopsStartUp) {
    {
        auto first = start();
        ASSERT_TRUE(first->wait_stderr_containing("local database initialized", 20s));
        ASSERT_EQ(stop(*first), 0);
    }
    // Marks one applied migration as failed. The first start has to come before this, because it
    // creates the table and its rows.
    sql("UPDATE schema_migrations SET success = FALSE WHERE version = 18");
    auto driver = start();
    driver->write_line(R"({"id":1,"cmd":"health_check","args":{}})");
    auto status = driver->wait_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(driver->stdout_lines().empty());
    auto log = driver->stderr_lines();
    EXPECT_EQ(count_of(log, "database migration failed"), 1u);
    EXPECT_TRUE(log.back().ends_with("Harbrek Terminal could not prepare its local database.")) << log.back();
}

TEST_F(DriverTest, StartUpRepairsUnfinishedAiRunsOnce) {
    {
        auto first = start();
        ASSERT_TRUE(first->wait_stderr_containing("local database initialized", 20s));
        ASSERT_EQ(stop(*first), 0);
    }
    // Two of the three runs are unfinished, 'running' and 'needs_input'. The completed one must
    // not be counted, hence reconciled=2 below.
    sql("INSERT INTO ai_runs (id, mode, status, started_at, updated_at) VALUES "
        "('r1', 'ask', 'running', 1, 1), ('r2', 'fix', 'needs_input', 2, 2), ('r3', 'ask', 'completed', 3, 3)");
    {
        auto second = start();
        ASSERT_TRUE(second->wait_stderr_containing("reconciled interrupted AI runs", 20s));
        ASSERT_EQ(stop(*second), 0);
        EXPECT_EQ(count_of(second->stderr_lines(), "reconciled interrupted AI runs reconciled=2"), 1u);
        // Nothing of the repair reaches the page.
        for (const auto& line : second->stdout_lines())
            EXPECT_EQ(line.find("\"event\""), std::string::npos) << line;
    }
    auto third = start();
    ASSERT_TRUE(third->wait_stderr_containing("local database initialized", 20s));
    ASSERT_EQ(stop(*third), 0);
    // The second start left nothing unfinished, so the third must not log a repair at all.
    EXPECT_EQ(count_of(third->stderr_lines(), "reconciled interrupted AI runs"), 0u);
}

TEST_F(DriverTest, TheLogFilterAndColourFollowTheEnvironment) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        bool info_shown;
        bool debug_shown;
        bool coloured;
    };
    // An invalid filter must behave like the default, and the warn filter leaves no line that
    // could carry colour.
    const Case cases[] = {
        {"default", {}, true, false, true},
        {"valid filter", {{"HARBREK_LOG", "harbrek_terminal=debug"}}, true, true, true},
        {"quieter filter", {{"HARBREK_LOG", "harbrek_terminal=warn"}}, false, false, false}, // nothing logged
        {"invalid filter", {{"HARBREK_LOG", "harbrek_terminal=loud"}}, true, false, true},
        {"no colour", {{"NO_COLOR", "1"}}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto driver = start(c.env);
        EXPECT_EQ(call(*driver, R"({"id":1,"cmd":"health_check","args":{}})"), R"({"id":1,"ok":"Desktop bridge is ready."})");
        ASSERT_EQ(stop(*driver), 0);
        auto log = driver->stderr_lines();
        // Compares two truth values: one request was sent, so the line occurs once when its level
        // is shown and not at all otherwise.
        EXPECT_EQ(count_of(log, "health check requested") == 1, c.info_shown);
        EXPECT_EQ(count_of(log, "command received command=health_check") == 1, c.debug_shown);
        EXPECT_EQ(count_of(log, "\x1b[") > 0, c.coloured);
    }
}

} // namespace
