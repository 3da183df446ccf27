// Tests of the log filter: which target and level pass a given filter text.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "log/test_hooks.h"

namespace {

using logging::Level;

// Checks which events a filter text lets through, asking the logger's yes-or-no query and also
// counting the lines that are really written. The fixture installs a callback that copies each
// line into a list. The logger is shared by the whole process and keeps its first installation, so
// it is reset around each test and before each table row. Filters that cannot be parsed still
// install and must act as the default filter does.
class LogFilterTest : public ::testing::Test {
protected:
    void SetUp() override { logging::test_hooks::reset(); }
    // The installed callback holds a pointer to this fixture, so it has to be removed before the
    // fixture is destroyed.
    void TearDown() override { logging::test_hooks::reset(); }

    // The assertion returns from this helper alone, so a caller carries on after a failed install,
    // with the failure recorded.
    void install(std::string_view filter_text) {
        // The line arrives as a view and is copied, so the list does not depend on the logger's
        // buffer.
        const auto keep_line = [this](std::string_view line) { m_lines.emplace_back(line); };
        ASSERT_TRUE(logging::test_hooks::install(keep_line, filter_text, logging::Colour::Off));
    }

    std::vector<std::string> m_lines;
};

// Each row is checked on a fresh logger, so no directive carries over from the row before.
TEST_F(LogFilterTest, DecidesByLongestTargetPrefixAndLevel) {
    struct Case {
        std::string_view filter;
        std::string_view target;
        Level level;
        bool shown;
    };
    // The next two filters hold the same directives in opposite order and must give the same
    // answers.
    constexpr std::string_view ssh_over_all = "harbrek_terminal=warn,harbrek_terminal::ssh=trace";
    constexpr std::string_view all_after_ssh = "harbrek_terminal::ssh=trace,harbrek_terminal=warn";
    // For harbrek_terminal::ssh::loop both directives match; the one with 21 characters beats the
    // one with 16, so trace applies. One bad entry discards the whole filter:
    // "trace,harbrek_terminal=bogus" drops an error from "other", which "trace" alone would show.
    const Case cases[] = {
        // The default: info and above of every target that begins with "harbrek_terminal".
        {"harbrek_terminal=info", "harbrek_terminal", Level::Info, true},
        {"harbrek_terminal=info", "harbrek_terminal::storage", Level::Warn, true},
        {"harbrek_terminal=info", "harbrek_terminal_lib::error", Level::Error, true},
        {"harbrek_terminal=info", "harbrek_terminal::services::ssh", Level::Debug, false},
        {"harbrek_terminal=info", "sqlx::query", Level::Error, false},
        {"harbrek_terminal=info", "harbrek", Level::Error, false},
        // Prefix matching is on the plain text; a target no directive matches is dropped.
        {"harbrek_terminal::ssh=debug", "harbrek_terminal::ssh::session", Level::Debug, true},
        {"harbrek_terminal::ssh=debug", "harbrek_terminal::ssh", Level::Trace, false},
        {"harbrek_terminal::ssh=debug", "harbrek_terminal::sftp", Level::Error, false},
        // The longest matching target decides, whatever the order of the directives.
        {ssh_over_all, "harbrek_terminal::ssh::loop", Level::Trace, true},
        {ssh_over_all, "harbrek_terminal::storage", Level::Info, false},
        {all_after_ssh, "harbrek_terminal::ssh::loop", Level::Trace, true},
        {all_after_ssh, "harbrek_terminal::storage", Level::Info, false},
        {all_after_ssh, "harbrek_terminal::storage", Level::Warn, true},
        {"harbrek_terminal=info,harbrek_terminal::noisy=off", "harbrek_terminal::noisy", Level::Error, false},
        {"harbrek_terminal=off,harbrek_terminal::ssh=error", "harbrek_terminal::ssh", Level::Error, true},
        // A bare level applies to every target, and a target directive beats it.
        {"debug", "anything::at_all", Level::Debug, true},
        {"debug", "anything::at_all", Level::Trace, false},
        {"warn,harbrek_terminal=trace", "sqlx::query", Level::Info, false},
        {"warn,harbrek_terminal=trace", "sqlx::query", Level::Warn, true},
        {"warn,harbrek_terminal=trace", "harbrek_terminal::pty", Level::Trace, true},
        {"off", "harbrek_terminal", Level::Error, false},
        // Level names in any case; empty entries between commas say nothing.
        {"harbrek_terminal=DEBUG", "harbrek_terminal::ai", Level::Debug, true},
        {"Trace", "x", Level::Trace, true},
        {"info,", "x", Level::Info, true},
        {"a=error,,b=info", "b", Level::Info, true},
        // A later directive for the same target replaces the earlier one.
        {"x=trace,x=error", "x", Level::Warn, false},
        // Unparsable filters fall back to the default.
        {"", "harbrek_terminal", Level::Info, true},
        {"", "harbrek_terminal", Level::Debug, false},
        {"verbose", "anything", Level::Error, false},
        {"harbrek_terminal=loud", "harbrek_terminal", Level::Info, true},
        {"harbrek_terminal=loud", "harbrek_terminal", Level::Debug, false},
        {"=trace", "harbrek_terminal", Level::Debug, false},
        {"my target=trace", "my target", Level::Error, false},
        {"trace, harbrek_terminal=trace", "harbrek_terminal", Level::Debug, false},
        {"trace,harbrek_terminal=bogus", "other", Level::Error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter \"" << c.filter << "\", target " << c.target << ", level "
                                        << static_cast<int>(c.level));
        // Without the reset, the install below would be refused and the previous row's filter
        // would stay in force.
        logging::test_hooks::reset();
        // Emptied so that the count below belongs to this row.
        m_lines.clear();
        install(c.filter);

        // The query and the writer are checked separately, since they have to agree: a shown event
        // gives exactly one line and a hidden one gives none.
        EXPECT_EQ(logging::enabled(c.target, c.level), c.shown);
        logging::write(c.target, c.level, "event");
        EXPECT_EQ(m_lines.size(), c.shown ? 1u : 0u);
    }
}

TEST_F(LogFilterTest, UnparsableFilterBehavesExactlyAsTheDefault) {
    // A lone comma fails because its empty entries leave no directive at all, whereas "info," in
    // the table above still has one. In "debug,trace=loud" the valid first entry does not survive
    // the bad second one.
    const std::string_view unparsable[] = {
        "", ",", "verbose", "harbrek_terminal=", "=info", "harbrek_terminal=info=debug", "my target=debug",
        " debug", "debug,trace=loud", "harbrek.terminal=debug",
    };
    for (const std::string_view filter : unparsable) {
        SCOPED_TRACE(testing::Message() << "filter \"" << filter << "\"");
        logging::test_hooks::reset();
        install(filter);

        // Four probes together mark out the default: info passes, a target that merely begins with
        // the same text passes, debug is held back, and an unrelated target is dropped even at
        // error level.
        EXPECT_TRUE(logging::enabled("harbrek_terminal::storage", Level::Info));
        EXPECT_TRUE(logging::enabled("harbrek_terminal_lib::error", Level::Error));
        EXPECT_FALSE(logging::enabled("harbrek_terminal::storage", Level::Debug));
        EXPECT_FALSE(logging::enabled("other", Level::Error));
    }
}

} // namespace
