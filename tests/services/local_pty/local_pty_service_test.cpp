// LocalPtyService with real shells on real pseudo-terminals: sizes, shell choice, environment,
// input, the reader's events, the page holding the output back, close and shutdown. Output is
// matched on markers the shell computes, so the echo of the typed line never matches by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "events/events.h"
#include "services/local_pty/local_pty_service.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace services::local_pty;

constexpr auto output_timeout = 10s;

// Records every event and the output per terminal so tests can wait for text.
class RecordedEvents final : public LocalPtyEvents {
public:
    struct Event {
        std::string name;
        std::string session;
        std::string detail;
    };

    void on_data(std::string_view session_id, std::string_view bytes) override {
        std::lock_guard lock(m_mutex);
        EXPECT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), 8192u) << "one event per read of at most 8192 bytes";
        m_output[std::string(session_id)].append(bytes);
        m_events.push_back({"data", std::string(session_id), ""});
        m_changed.notify_all();
    }
    void on_status(const LocalStatusEvent& event) override {
        static constexpr const char* names[] = {"starting", "running", "exited", "failed"};
        add({"status", event.session_id, names[static_cast<int>(event.status)]});
    }
    void on_error(const LocalErrorEvent& event) override { add({"error", event.session_id, event.message}); }
    void on_removed(const LocalRemovedEvent& event) override { add({"removed", event.session_id, ""}); }

    // Waits until the terminal's output contains the text.
    bool wait_output(const std::string& session, const std::string& text,
                     std::chrono::milliseconds limit = output_timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit,
                                  [&] { return m_output[session].find(text) != std::string::npos; });
    }
    std::string output(const std::string& session) {
        std::lock_guard lock(m_mutex);
        return m_output[session];
    }
    bool wait_status(const std::string& session, const std::string& status) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, output_timeout,
                                  [&] { return index_of_locked(session, "status", status) >= 0; });
    }
    // Every event so far, "data" included, in order.
    std::vector<Event> all() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events other than "data", in order.
    std::vector<Event> notices() {
        std::lock_guard lock(m_mutex);
        std::vector<Event> out;
        for (const auto& event : m_events)
            if (event.name != "data")
                out.push_back(event);
        return out;
    }

private:
    void add(Event event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    int index_of_locked(const std::string& session, const std::string& name, const std::string& detail) {
        for (std::size_t i = 0; i < m_events.size(); ++i)
            if (m_events[i].session == session && m_events[i].name == name && m_events[i].detail == detail)
                return static_cast<int>(i);
        return -1;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::map<std::string, std::string> m_output;
};

class LocalPtyServiceTest : public ::testing::Test {
protected:
    LocalPtyInfo open(std::optional<std::string> shell, std::uint16_t cols = 0, std::uint16_t rows = 0);

    // The shell's pid, read through the terminal.
    pid_t shell_pid(const std::string& id) {
        EXPECT_TRUE(m_service->write(id, "echo PID-$$-DIP$((1+1))\r").has_value());
        EXPECT_TRUE(m_events->wait_output(id, "-DIP2"));
        std::smatch match;
        const std::string text = m_events->output(id);
        static const std::regex pid_pattern("PID-([0-9]+)-DIP2");
        EXPECT_TRUE(std::regex_search(text, match, pid_pattern)) << text;
        return match.empty() ? -1 : std::stoi(match[1]);
    }

    test_support::TempDir m_home;
    test_support::ScopedEnv m_home_variable{"HOME", m_home.path().string()};
    std::shared_ptr<RecordedEvents> m_events = std::make_shared<RecordedEvents>();
    std::unique_ptr<LocalPtyService> m_service = std::make_unique<LocalPtyService>();
};

LocalPtyInfo LocalPtyServiceTest::open(std::optional<std::string> shell, std::uint16_t cols, std::uint16_t rows) {
    auto opened = m_service->open(m_events, OpenLocalPtyRequest{cols, rows, std::move(shell)});
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened.value_or(LocalPtyInfo{});
}

bool eventually_logged(const test_support::LogCapture& log, std::string_view text) {
    for (auto deadline = std::chrono::steady_clock::now() + output_timeout; log.count(text) == 0;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool is_dead(pid_t pid) {
    return ::kill(pid, 0) < 0 && errno == ESRCH;
}

TEST(TerminalSizeTest, ZeroMeansTheDefaultAndOtherSizesAreClamped) {
    struct Case {
        std::uint16_t cols, rows;
        TerminalSize expected;
    } cases[] = {
        {0, 0, {80, 24}},           {10, 1000, {20, 200}}, {1, 1, {20, 5}},        {19, 4, {20, 5}},
        {20, 5, {20, 5}},           {132, 43, {132, 43}},  {500, 200, {500, 200}}, {501, 201, {500, 200}},
        {65535, 65535, {500, 200}}, {0, 7, {80, 7}},       {30, 0, {30, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        EXPECT_EQ(terminal_size(c.cols, c.rows), c.expected);
    }
}

TEST_F(LocalPtyServiceTest, OpenStartsTheShellInHomeWithAColourTerminalOfTheClampedSize) {
    for (const std::string shell : {"/bin/bash", "/bin/sh"}) {
        SCOPED_TRACE(shell);
        auto terminal = open(shell, 10, 1000);
        const auto& info = terminal;
        EXPECT_TRUE(std::regex_match(info.id,
                                     std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << info.id;
        EXPECT_EQ(info, (LocalPtyInfo{info.id, "Local", shell, LocalPtyStatus::Running, 20, 200}));

        // Both announcements come before open answers and before any output.
        auto events = m_events->all();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].name + ":" + events[0].detail, "status:starting");
        EXPECT_EQ(events[1].name + ":" + events[1].detail, "status:running");
        auto notices = m_events->notices();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].detail, "starting");
        EXPECT_EQ(notices[1].detail, "running");
        EXPECT_EQ(notices[0].session, info.id);

        ASSERT_TRUE(m_service->write(info.id, "echo SIZE-$(stty size | tr ' ' x) TERM-$TERM-$COLORTERM DIR-$(pwd)\r"));
        EXPECT_TRUE(
            m_events->wait_output(info.id, "SIZE-200x20 TERM-xterm-256color-truecolor DIR-" + m_home.path().string()))
            << m_events->output(info.id);
        ASSERT_TRUE(m_service->close(*m_events, info.id));
        m_events = std::make_shared<RecordedEvents>();
    }
}

TEST_F(LocalPtyServiceTest, TheShellComesFromTheRequestThenShellThenBinBash) {
    struct Case {
        std::optional<std::string> request_shell;
        std::optional<std::string> shell_variable;
        std::string started;
    } cases[] = {
        {std::nullopt, std::nullopt, "/bin/bash"},
        {std::nullopt, "/bin/sh", "/bin/sh"},
        {"sh", "/bin/bash", "sh"}, // a bare name is looked up on PATH
        {"/bin/bash", "/bin/sh", "/bin/bash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.started);
        test_support::ScopedEnv shell_variable("SHELL", c.shell_variable);
        auto terminal = open(c.request_shell);
        EXPECT_EQ(terminal.shell, c.started);
        ASSERT_TRUE(m_service->write(terminal.id, "echo UP-$((6*7))\r"));
        EXPECT_TRUE(m_events->wait_output(terminal.id, "UP-42"));
        ASSERT_TRUE(m_service->close(*m_events, terminal.id));
    }
}

TEST_F(LocalPtyServiceTest, AShellThatCannotStartIsAConflictNamingItAndLeavesNothingBehind) {
    test_support::LogCapture log;
    struct Case {
        std::string shell;
        std::optional<std::string> home;
    } cases[] = {
        {"/nonexistent/shell", std::nullopt},    {"", std::nullopt},
        {"no-such-shell-on-path", std::nullopt}, {"/etc/hostname", std::nullopt}, // not executable
        {"/bin/sh", "/nonexistent/home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        std::optional<test_support::ScopedEnv> home;
        if (c.home)
            home.emplace("HOME", *c.home);
        auto opened = m_service->open(m_events, OpenLocalPtyRequest{0, 0, c.shell});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), AppError::conflict("Could not start the local shell (" + c.shell + ")."));
    }
    EXPECT_TRUE(m_service->list().empty());
    EXPECT_TRUE(m_events->notices().empty());
    EXPECT_EQ(log.count("spawn shell failed"), std::size(cases));
}

TEST_F(LocalPtyServiceTest, AnUnknownTerminalIsNotFound) {
    const AppError not_found{"NOT_FOUND", "Local terminal was not found."};
    EXPECT_EQ(m_service->write("missing", "ls\r").error(), not_found);
    EXPECT_EQ(m_service->write("missing", "").error(), not_found);
    EXPECT_EQ(m_service->resize("missing", 80, 24).error(), not_found);
    EXPECT_EQ(m_service->close(*m_events, "missing").error(), not_found);
    EXPECT_TRUE(m_events->notices().empty());
}

TEST_F(LocalPtyServiceTest, ResizeAppliesTheSizeRuleToTheTerminalAndItsInfo) {
    auto terminal = open("/bin/sh", 100, 30);
    const auto& id = terminal.id;
    struct Case {
        std::uint16_t cols, rows;
        std::string stty;
    } cases[] = {{1000, 1000, "200x500"}, {0, 0, "24x80"}, {10, 3, "5x20"}, {132, 43, "43x132"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stty);
        ASSERT_TRUE(m_service->resize(id, c.cols, c.rows));
        const std::string marker = "R" + std::to_string(++round) + "-" + c.stty;
        ASSERT_TRUE(m_service->write(id, "echo R" + std::to_string(round) + "-$(stty size | tr ' ' x)\r"));
        EXPECT_TRUE(m_events->wait_output(id, marker)) << m_events->output(id);
        auto listed = m_service->list();
        ASSERT_EQ(listed.size(), 1u);
        const auto expected = terminal_size(c.cols, c.rows);
        EXPECT_EQ(listed[0].cols, expected.cols);
        EXPECT_EQ(listed[0].rows, expected.rows);
    }
}

TEST_F(LocalPtyServiceTest, AShellThatExitsIsReportedExitedAndStaysListedUntilClosed) {
    auto terminal = open("/bin/bash");
    const auto& id = terminal.id;
    ASSERT_TRUE(m_service->write(id, "exit\r"));
    ASSERT_TRUE(m_events->wait_status(id, "exited"));
    auto listed = m_service->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, LocalPtyStatus::Exited);

    ASSERT_TRUE(m_service->close(*m_events, id));
    EXPECT_TRUE(m_service->list().empty());
    auto notices = m_events->notices();
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[2].detail, "exited");
    EXPECT_EQ(notices[3].name, "removed");
}

TEST_F(LocalPtyServiceTest, CloseKillsTheShellAndEmitsOnlyRemovedThenTheReaderReportsExited) {
    auto terminal = open("/bin/bash");
    const auto& id = terminal.id;
    const pid_t pid = shell_pid(id);
    ASSERT_GT(pid, 0);

    const auto before = m_events->notices().size();
    ASSERT_TRUE(m_service->close(*m_events, id));
    EXPECT_TRUE(is_dead(pid)) << "the shell was killed and reaped";
    EXPECT_TRUE(m_service->list().empty());
    EXPECT_EQ(m_service->close(*m_events, id).error(), (AppError{"NOT_FOUND", "Local terminal was not found."}));

    // The close says "removed" once; the reader, running beside it, says "exited" once.
    EXPECT_TRUE(m_events->wait_status(id, "exited"));
    auto notices = m_events->notices();
    std::vector<std::string> after_close;
    for (auto i = before; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].session, id);
        after_close.push_back(notices[i].name + ":" + notices[i].detail);
    }
    std::sort(after_close.begin(), after_close.end());
    EXPECT_EQ(after_close, (std::vector<std::string>{"removed:", "status:exited"}));
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

TEST_F(LocalPtyServiceTest, CloseJoinsTheReaderAlsoWhenABackgroundJobKeepsTheTerminalOpen) {
    auto terminal = open("/bin/bash");
    const auto& id = terminal.id;
    const pid_t pid = shell_pid(id);
    const std::string reader_name = ("local-pty-" + id).substr(0, 15);
    auto names = thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), reader_name), 1) << "the reader thread is named after the terminal";

    ASSERT_TRUE(m_service->write(id, "(trap '' HUP; sleep 3) &\r"));
    std::this_thread::sleep_for(200ms);
    const auto before = m_events->notices().size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_service->close(*m_events, id));
    EXPECT_LT(std::chrono::steady_clock::now() - started, LocalPtyService::close_drain_limit + 1s);
    EXPECT_TRUE(is_dead(pid));

    // Reported as when the output ends by itself, and the reader is gone when close returns.
    auto notices = m_events->notices();
    ASSERT_EQ(notices.size(), before + 2);
    EXPECT_EQ(notices[before].name, "removed");
    EXPECT_EQ(notices[before + 1].name + ":" + notices[before + 1].detail, "status:exited");
    // A joined thread can linger in /proc for a moment after the join returns (the kernel wakes
    // the joiner before it drops the task); a reader left running would stay while the background
    // job holds the terminal, for seconds.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    names = thread_names();
    while (std::count(names.begin(), names.end(), reader_name) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        names = thread_names();
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), reader_name), 0);
}

TEST_F(LocalPtyServiceTest, ShutdownAllClosesEveryTerminalAndNothingWhenThereIsNone) {
    m_service->shutdown_all(*m_events);
    EXPECT_TRUE(m_events->notices().empty());

    auto first = open("/bin/sh");
    auto second = open("/bin/bash");
    const pid_t first_pid = shell_pid(first.id);
    const pid_t second_pid = shell_pid(second.id);
    m_service->shutdown_all(*m_events);
    EXPECT_TRUE(m_service->list().empty());
    EXPECT_TRUE(is_dead(first_pid));
    EXPECT_TRUE(is_dead(second_pid));
    std::vector<std::string> removed;
    for (const auto& notice : m_events->notices())
        if (notice.name == "removed")
            removed.push_back(notice.session);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{first.id, second.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
}

TEST_F(LocalPtyServiceTest, DestroyingTheServiceKillsItsShellsAndStopsItsReaders) {
    auto terminal = open("/bin/bash");
    const pid_t pid = shell_pid(terminal.id);
    // A background job keeps the terminal side open after the shell is gone: the reader must
    // still stop.
    ASSERT_TRUE(m_service->write(terminal.id, "(trap '' HUP; sleep 3) &\r"));
    std::this_thread::sleep_for(200ms);
    const auto started = std::chrono::steady_clock::now();
    m_service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(is_dead(pid));
}

// Events whose consumer holds the output back through a gate; the first output callback throws
// when asked to.
class GatedEvents final : public LocalPtyEvents {
public:
    enum class FirstOutput { Delivered, Throws };
    GatedEvents(std::shared_ptr<RecordedEvents> recorded, FirstOutput first)
        : m_recorded(std::move(recorded)), m_thrown(first == FirstOutput::Delivered) {}
    void on_data(std::string_view session_id, std::string_view bytes) override {
        if (!m_thrown.exchange(true))
            throw std::runtime_error("the page went away");
        m_recorded->on_data(session_id, bytes);
    }
    void on_status(const LocalStatusEvent& event) override { m_recorded->on_status(event); }
    void on_error(const LocalErrorEvent& event) override { m_recorded->on_error(event); }
    void on_removed(const LocalRemovedEvent& event) override { m_recorded->on_removed(event); }
    std::shared_ptr<events::FlowGate> output_gate(std::string_view) override { return gate; }

    const std::shared_ptr<events::FlowGate> gate = std::make_shared<events::FlowGate>();

private:
    std::shared_ptr<RecordedEvents> m_recorded;
    std::atomic<bool> m_thrown;
};

TEST_F(LocalPtyServiceTest, AThrowingOutputCallbackIsLoggedWithItsPlaceAndTheTerminalGoesOn) {
    test_support::LogCapture log;
    auto gated = std::make_shared<GatedEvents>(m_events, GatedEvents::FirstOutput::Throws);
    auto opened = m_service->open(gated, OpenLocalPtyRequest{0, 0, "/bin/sh"});
    ASSERT_TRUE(opened.has_value());
    const auto& id = opened->id;
    // The shell's prompt was the first output: its callback threw.
    ASSERT_TRUE(eventually_logged(log, "unexpected exception stopped at its entry point"));
    ASSERT_GT(shell_pid(id), 0) << "the next output is delivered";
    EXPECT_EQ(m_service->list().size(), 1u);
    std::string logged;
    for (const auto& line : log.lines())
        if (line.find("unexpected exception") != std::string::npos)
            logged = line;
    EXPECT_NE(logged.find("place=output callback of /bin/sh"), std::string::npos) << logged;
    EXPECT_NE(logged.find("error=the page went away"), std::string::npos) << logged;
    ASSERT_TRUE(m_service->close(*m_events, id));
}

TEST_F(LocalPtyServiceTest, WhileThePageHoldsTheOutputTheTerminalIsNotReadAndNothingElseWaits) {
    auto gated = std::make_shared<GatedEvents>(m_events, GatedEvents::FirstOutput::Delivered);
    auto opened = m_service->open(gated, OpenLocalPtyRequest{0, 0, "/bin/sh"});
    ASSERT_TRUE(opened.has_value());
    const auto& id = opened->id;
    ASSERT_GT(shell_pid(id), 0);

    gated->gate->pause();
    // Output already under way may still come; what the shell writes from now on is not read.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(m_service->write(id, "echo HELD-$((2+2))\r"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_events->output(id).find("HELD-4"), std::string::npos) << "read while held";
    EXPECT_EQ(m_service->list().size(), 1u);
    gated->gate->resume();
    EXPECT_TRUE(m_events->wait_output(id, "HELD-4"));

    // A flood held back: closing does not wait for the page.
    ASSERT_TRUE(m_service->write(id, "yes\r"));
    std::this_thread::sleep_for(100ms);
    gated->gate->pause();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_service->close(*m_events, id));
    EXPECT_LT(std::chrono::steady_clock::now() - started, LocalPtyService::close_drain_limit + 1s);
}


// Events that count the terminal's flushes of its unread output.
class FlushCountingEvents final : public LocalPtyEvents {
public:
    explicit FlushCountingEvents(std::shared_ptr<RecordedEvents> recorded) : m_recorded(std::move(recorded)) {}
    void on_data(std::string_view session_id, std::string_view bytes) override { m_recorded->on_data(session_id, bytes); }
    void on_status(const LocalStatusEvent& event) override { m_recorded->on_status(event); }
    void on_error(const LocalErrorEvent& event) override { m_recorded->on_error(event); }
    void on_removed(const LocalRemovedEvent& event) override { m_recorded->on_removed(event); }
    void on_output_flushed(std::string_view) override { ++flushes; }

    std::atomic<int> flushes{0};

private:
    std::shared_ptr<RecordedEvents> m_recorded;
};

TEST_F(LocalPtyServiceTest, AnInterruptFlushesTheHeldOutputOnlyWhileTheTerminalRaisesSignalsAndFlushesOnThem) {
    auto counting = std::make_shared<FlushCountingEvents>(m_events);
    auto opened = m_service->open(counting, OpenLocalPtyRequest{0, 0, "/bin/sh"});
    ASSERT_TRUE(opened.has_value());
    const auto& id = opened->id;
    ASSERT_GT(shell_pid(id), 0);

    // Each step: the terminal's modes set by the shell (empty: as they are), the input, whether
    // the terminal throws its unread output away. ^U empties the line a literal ^C was typed into.
    struct Step {
        std::string modes;
        std::string input;
        int flushes_after;
    };
    const std::vector<Step> steps = {
        {"", "plain text\x15", 0},
        {"", "\x03", 1},
        {"", "ls \x1c\x15", 2},
        {"-isig", "\x03\x15", 2},
        {"isig noflsh", "\x03", 2},
        {"-noflsh intr ^G", "\x03\x15", 2},
        {"", "\x07", 3},
    };
    int marker = 0;
    for (const auto& step : steps) {
        // A signal's handling in the shell may drop the line typed just after it: typed again
        // until its marker shows.
        const std::string done = "MODES-" + std::to_string(++marker) + "-SET";
        bool set = false;
        for (int attempt = 0; attempt < 5 && !set; ++attempt) {
            ASSERT_TRUE(m_service->write(id, "\x15stty " + (step.modes.empty() ? std::string("-a >/dev/null") : step.modes) +
                                                 "; echo MODES-" + std::to_string(marker) + "-S\"\"ET\r"));
            set = m_events->wait_output(id, done, 2s);
        }
        ASSERT_TRUE(set) << step.modes << m_events->output(id);
        ASSERT_TRUE(m_service->write(id, step.input));
        EXPECT_EQ(counting->flushes.load(), step.flushes_after) << "after stty " << step.modes;
    }
    ASSERT_TRUE(m_service->close(*m_events, id));
}

} // namespace
