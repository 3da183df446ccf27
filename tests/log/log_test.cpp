// Tests of the log lines: their form, colour, the environment read by install, and thread safety.
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/test_hooks.h"
#include "support/scoped_env.h"

namespace {

using logging::Colour;
using logging::Level;

// Checks finished log lines by two routes: a callback that collects them, and the real install,
// whose output is caught by redirecting stdout or stderr into a temporary file. Both routes set up
// the same process-wide logger, which accepts one installation until it is reset, so the tests
// reset before installing again. The time differs on each run, so this pattern checks its form and
// the rest of the line is compared exactly. The last test writes from several threads and checks
// that lines stay whole and ordered.
constexpr const char* timestamp_pattern = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";

// The text after "<RFC 3339 UTC timestamp with microseconds> ", or "(no timestamp) <line>".
std::string after_timestamp(const std::string& line) {
    // Built once and kept, as compiling a regex is slow. The timestamp pattern has no groups of
    // its own, so the rest of the line is group 2. One space is consumed, which leaves the padding
    // of " INFO" in the result. A dot does not match a line break, so callers must strip the final
    // one.
    static const std::regex form(std::string("(") + timestamp_pattern + ") (.*)");
    std::smatch match;
    if (!std::regex_match(line, match, form))
        return "(no timestamp) " + line;
    return match[2].str();
}

using test_support::ScopedEnv;

// Sends a file descriptor (1 or 2) into a temporary file until finish() puts it back.
class CapturedDescriptor {
public:
    explicit CapturedDescriptor(int descriptor)
        : m_descriptor(descriptor)
        , m_file(std::tmpfile()) {
        // Text already buffered for the old target has to leave before the switch, or it would end
        // up in the capture.
        std::fflush(nullptr);
        // The duplicate keeps the original target open while the descriptor number points to the
        // file.
        m_saved = ::dup(descriptor);
        ::dup2(::fileno(m_file), descriptor);
    }
    // Puts the descriptor back even when a test returns early without calling finish.
    ~CapturedDescriptor() {
        restore();
        std::fclose(m_file);
    }
    // A copy would restore the descriptor and close the file a second time.
    CapturedDescriptor(const CapturedDescriptor&) = delete;
    CapturedDescriptor& operator=(const CapturedDescriptor&) = delete;

    // Restoring comes first because it flushes what is still buffered into the file. The
    // descriptor and the stream share one file position, which stands at the end after writing,
    // hence the rewind.
    std::string finish() {
        restore();
        std::rewind(m_file);
        std::string text;
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, count);
        return text;
    }

private:
    // May be called twice, by finish and then by the destructor; the second call does nothing.
    void restore() {
        if (m_saved < 0)
            return;
        // Flushes while the redirection is still in place, so pending output reaches the file and
        // not the original target.
        std::fflush(nullptr);
        ::dup2(m_saved, m_descriptor);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_descriptor;
    std::FILE* m_file;
    // Negative while there is nothing to put back.
    int m_saved = -1;
};

// Collects lines through a callback, with colour chosen by each test. The reset after a test
// removes the callback, which points to this object.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { logging::test_hooks::reset(); }
    void TearDown() override { logging::test_hooks::reset(); }

    void install(std::string_view filter_text, Colour colour) {
        const auto keep_line = [this](std::string_view line) { m_lines.emplace_back(line); };
        ASSERT_TRUE(logging::test_hooks::install(keep_line, filter_text, colour));
    }

    std::vector<std::string> m_lines;
};

TEST_F(LogTest, LineHoldsUtcTimestampLevelMessageAndFieldsButNotTheTarget) {
    // A local zone five hours west of UTC, so a local timestamp would not pass for UTC.
    ScopedEnv zone("TZ", "EST5");
    ::tzset();
    install("trace", Colour::Off);

    const auto before = std::chrono::system_clock::now();
    const std::string owned_text = "disk full";
    // The fields cover an integer, a string object, a string view, literals, a floating-point
    // number and a boolean.
    logging::info("harbrek_terminal::setup", "reconciled interrupted AI runs",
                  {{"reconciled", 3}, {"error", owned_text}, {"message", std::string_view("near \"x\"")},
                   {"error_kind", "NotNullViolation"}, {"ratio", 0.5}, {"done", true}});
    const auto after = std::chrono::system_clock::now();

    ASSERT_EQ(m_lines.size(), 1u);
    // Fields follow the message in the order given, and their text is written as it stands:
    // neither the space in "disk full" nor the quotes around x cause quoting or escaping.
    EXPECT_EQ(after_timestamp(m_lines[0]),
              " INFO reconciled interrupted AI runs reconciled=3 error=disk full message=near \"x\" "
              "error_kind=NotNullViolation ratio=0.5 done=true");

    std::tm parts{};
    ASSERT_NE(::strptime(m_lines[0].c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr);
    // timegm reads the parts as UTC, where mktime would apply the zone set above.
    const auto stamped = std::chrono::system_clock::from_time_t(::timegm(&parts));
    // The parsed time has lost its fraction, so the lower bound is rounded down as well: a line
    // written at 10.8 s reads as 10 s and must pass against a start of 10.7 s. A stamp in the
    // local zone would be five hours too early and fail here.
    EXPECT_GE(stamped, std::chrono::floor<std::chrono::seconds>(before));
    EXPECT_LE(stamped, after);
}

TEST_F(LogTest, EveryLevelHasItsFiveColumnNameAndColour) {
    struct Case {
        Level level;
        std::string_view plain;
        std::string_view coloured;
    };
    // The padding of INFO and WARN lies inside the colour codes, so the columns line up with and
    // without colour.
    const Case cases[] = {
        {Level::Trace, "TRACE", "\x1b[35mTRACE\x1b[0m"}, {Level::Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
        {Level::Info, " INFO", "\x1b[32m INFO\x1b[0m"},  {Level::Warn, " WARN", "\x1b[33m WARN\x1b[0m"},
        {Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m"},
    };
    for (const Colour colour : {Colour::Off, Colour::On}) {
        // Colour is fixed at installation, so each setting needs a new one.
        logging::test_hooks::reset();
        m_lines.clear();
        install("trace", colour);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << c.plain
                                            << (colour == Colour::On ? ", coloured" : ", plain"));
            logging::write("harbrek_terminal", c.level, "starting Harbrek Terminal");
            // Guards the call to back below, which needs at least one line.
            ASSERT_FALSE(m_lines.empty());
            const std::string_view level_text = colour == Colour::On ? c.coloured : c.plain;
            EXPECT_EQ(after_timestamp(m_lines.back()),
                      std::string(level_text) + " starting Harbrek Terminal");
        }
    }
}

TEST_F(LogTest, InstallReadsFilterAndNoColorFromTheEnvironment) {
    struct Case {
        // An empty optional stands for an unset variable, which differs from one set to empty
        // text.
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        bool debug_shown;
        bool coloured;
    };
    // NO_COLOR counts when it is not empty, whatever it says: "0" turns colour off, while an empty
    // value leaves it on. The output goes to a file here and is still coloured in four rows, so
    // colour does not depend on a terminal.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, true},
        {"harbrek_terminal=debug", std::nullopt, true, true},
        {"not a filter", std::nullopt, false, true},
        {std::nullopt, "", false, true},
        {std::nullopt, "1", false, false},
        {"debug", "0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HARBREK_LOG " << c.filter.value_or("(unset)") << ", NO_COLOR "
                                        << c.no_color.value_or("(unset)"));
        logging::test_hooks::reset();
        // Both variables have to be in place before the install below, which reads them.
        ScopedEnv filter(logging::filter_variable, c.filter);
        ScopedEnv no_color("NO_COLOR", c.no_color);

        CapturedDescriptor captured(STDERR_FILENO);
        const bool installed = logging::install(logging::Output::Stderr);
        logging::warn("harbrek_terminal::app", "shutdown deadline reached");
        std::string output = captured.finish();

        ASSERT_TRUE(installed);
        ASSERT_TRUE(output.ends_with('\n')) << output;
        // The line break has to go before the comparison, because the timestamp pattern matches a
        // single line without one.
        output.pop_back();
        EXPECT_EQ(logging::enabled("harbrek_terminal::app", Level::Debug), c.debug_shown);
        EXPECT_TRUE(logging::enabled("harbrek_terminal::app", Level::Info));
        const std::string level_text = c.coloured ? "\x1b[33m WARN\x1b[0m" : " WARN";
        EXPECT_EQ(after_timestamp(output), level_text + " shutdown deadline reached");
    }
}

TEST_F(LogTest, InstallWritesToTheChosenStream) {
    struct Case {
        logging::Output output;
        int descriptor;
        int other_descriptor;
    };
    const Case cases[] = {
        {logging::Output::Stdout, STDOUT_FILENO, STDERR_FILENO},
        {logging::Output::Stderr, STDERR_FILENO, STDOUT_FILENO},
    };
    // With no filter set, the default applies, which lets the info event below through.
    ScopedEnv filter(logging::filter_variable, std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "descriptor " << c.descriptor);
        logging::test_hooks::reset();
        std::string chosen;
        std::string other;
        {
            // Both streams are caught at once, so a line sent to the wrong one is noticed.
            CapturedDescriptor captured_chosen(c.descriptor);
            CapturedDescriptor captured_other(c.other_descriptor);
            // An assertion at this point would print its failure into the captured stdout. A
            // refused install leaves the chosen text empty instead, and the check after the block
            // fails.
            if (logging::install(c.output))
                logging::info("harbrek_terminal", "local database initialized");
            other = captured_other.finish();
            chosen = captured_chosen.finish();
        }
        // Compares just the end, as the time and perhaps colour codes come before it.
        EXPECT_TRUE(chosen.ends_with(" local database initialized\n")) << chosen;
        EXPECT_EQ(other, "");
    }
}

TEST_F(LogTest, SecondInstallFailsAndKeepsTheFirstLogger) {
    // Before installation even errors are disabled, and writing one is harmless: it is dropped,
    // not kept for later.
    EXPECT_FALSE(logging::enabled("harbrek_terminal", Level::Error));
    logging::error("harbrek_terminal", "dropped before install");

    install("harbrek_terminal=info", Colour::Off);
    {
        // The refused installs both ask for trace, so the later check that debug is still disabled
        // would expose a replaced filter.
        ScopedEnv filter(logging::filter_variable, "trace");
        CapturedDescriptor captured(STDOUT_FILENO);
        EXPECT_FALSE(logging::install(logging::Output::Stdout));
        EXPECT_FALSE(logging::test_hooks::install([](std::string_view) {}, "trace", Colour::Off));
        logging::info("harbrek_terminal", "still the first logger");
        EXPECT_EQ(captured.finish(), "");
    }
    EXPECT_FALSE(logging::enabled("harbrek_terminal", Level::Debug));
    // One line in total: the event written before installation did not turn up afterwards.
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_TRUE(m_lines[0].ends_with(" INFO still the first logger")) << m_lines[0];

    logging::test_hooks::reset();
    EXPECT_FALSE(logging::enabled("harbrek_terminal", Level::Error));
    // The same call that was refused above succeeds once the logger has been reset.
    EXPECT_TRUE(logging::test_hooks::install([](std::string_view) {}, "trace", Colour::Off));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 500;
    // The writer appends without a lock of its own: the logger must never call it on two threads at once.
    std::string output;
    ASSERT_TRUE(logging::test_hooks::install(
        [&output](std::string_view line) {
            output += line;
            output += '\n';
        },
        "trace", Colour::On));

    std::vector<std::jthread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < lines_per_thread; ++i)
                logging::debug("harbrek_terminal::worker", "ssh write error", {{"thread", t}, {"line", i}});
        });
    }
    // Destroying a jthread joins it, so all writing has ended before the output is read below.
    threads.clear();

    // The escape character is put in directly, while the bracket after it needs a backslash for
    // the regex.
    const std::regex line_form(std::string(timestamp_pattern) +
                               " \x1b\\[34mDEBUG\x1b\\[0m ssh write error thread=(\\d+) line=(\\d+)");
    std::vector<int> next_line(thread_count, 0);
    size_t start = 0;
    int count = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = output.substr(start, end - start);
        std::smatch match;
        // The whole line must match, so two lines mixed together fail here.
        ASSERT_TRUE(std::regex_match(line, match, line_form)) << line;
        const int thread = std::stoi(match[1]);
        // Keeps the index into the counters below within range.
        ASSERT_LT(thread, thread_count);
        // Each thread's lines arrive whole and in the order it wrote them.
        EXPECT_EQ(std::stoi(match[2]), next_line[thread]++);
        ++count;
        start = end + 1;
    }
    // Catches lines lost at the end of a thread's run, which the order check cannot notice: 8
    // threads with 500 lines each make 4000.
    EXPECT_EQ(count, thread_count * lines_per_thread);
}

} // namespace
