// Child on a pseudo-terminal: the session it leads, input and its echo, input queued for a program
// that does not read, resizing, the size of each read and the end of output.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proc_table.h"
#include "process/child.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using process::Child;
using process::ExitStatus;

constexpr auto timeout = 10s;

// Terminal output as it arrives, with the size of every read and the end reports.
class Screen {
public:
    process::OutputOptions options() {
        return {.on_chunk =
                    [this](std::string_view bytes) {
                        std::lock_guard lock(m_mutex);
                        m_text.append(bytes);
                        m_reads.push_back(bytes.size());
                        m_changed.notify_all();
                    },
                .on_end =
                    [this](int error) {
                        std::lock_guard lock(m_mutex);
                        m_ends.push_back(error);
                    }};
    }
    bool wait_for(const std::string& text) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_text.find(text) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::vector<std::size_t> reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    std::vector<int> ends() {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::vector<std::size_t> m_reads;
    std::vector<int> m_ends;
};

Child spawn_on_terminal(std::vector<std::string> argv, process::TerminalSize size, Screen& screen) {
    auto terminal = process::PseudoTerminal::open(size);
    EXPECT_TRUE(terminal.has_value());
    auto child = Child::spawn({.argv = std::move(argv), .output = screen.options(), .terminal = std::move(*terminal)});
    if (!child)
        ADD_FAILURE() << child.error().message;
    return std::move(child).value();
}

TEST(TerminalTest, TheShellLeadsItsSessionEchoesInputFollowsResizesAndItsEndIsTheEndOfOutput) {
    Screen screen;
    Child shell = spawn_on_terminal({"sh"}, {100, 30}, screen);

    const auto entry = process_test::proc_entry(shell.pid());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->session, shell.pid());
    EXPECT_EQ(entry->group, shell.pid());
    EXPECT_NE(entry->terminal, 0) << "no controlling terminal";

    // The typed line comes back as the terminal's echo; the marker only from running it.
    ASSERT_TRUE(shell.write_input("echo SIZE-$(stty size | tr ' ' x)-END\n"));
    EXPECT_TRUE(screen.wait_for("SIZE-30x100-END")) << screen.text();
    EXPECT_NE(screen.text().find("echo SIZE-$(stty size"), std::string::npos);

    ASSERT_TRUE(shell.resize({132, 43}));
    ASSERT_TRUE(shell.write_input("echo NEW-$(stty size | tr ' ' x)-END\n"));
    EXPECT_TRUE(screen.wait_for("NEW-43x132-END")) << screen.text();

    ASSERT_TRUE(shell.write_input("exit 4\n"));
    // Linux ends a terminal's output with EIO: that is the end, not a read error.
    ASSERT_TRUE(shell.wait_output_end(timeout));
    EXPECT_EQ(screen.ends(), (std::vector<int>{0}));
    EXPECT_EQ(shell.wait_exit(timeout), (ExitStatus{.code = 4}));
}

TEST(TerminalTest, EachPieceOfTerminalOutputIsAtMost8192BytesAndOutputWaitingInTheTerminalFillsIt) {
    Screen screen;
    auto terminal = process::PseudoTerminal::open({80, 24});
    ASSERT_TRUE(terminal.has_value());
    // Not read at first: the terminal fills up (it holds more than one piece) and the writer waits.
    auto spawned = Child::spawn({.argv = {"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' a"},
                                 .output = screen.options(),
                                 .terminal = std::move(*terminal),
                                 .reading = process::Reading::Paused});
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    std::this_thread::sleep_for(300ms);
    spawned->resume_output();
    ASSERT_TRUE(spawned->wait_output_end(timeout));
    const auto reads = screen.reads();
    EXPECT_EQ(screen.text(), std::string(200000, 'a'));
    EXPECT_LE(*std::max_element(reads.begin(), reads.end()), 8192u);
    // The terminal hands over at most 4 KiB per read: what it held went in full pieces.
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), 8192u);
}

// CPU time this process used so far.
std::chrono::nanoseconds process_cpu_time() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TEST(TerminalTest, InputForARawProgramThatDoesNotReadWaitsInTheQueueWithoutHoldingAnyone) {
    test_support::TempDir folder;
    Screen screen;
    auto terminal = process::PseudoTerminal::open({80, 24});
    ASSERT_TRUE(terminal.has_value());
    // Raw, and not reading until the test creates "go"; then it reads exactly the paste.
    auto spawned = Child::spawn(
        {.argv = {"sh", "-c",
                  "stty raw -echo; echo RAW; while [ ! -e go ]; do sleep 0.05; done; head -c 1000000 | wc -c"},
         .working_directory = folder.path(),
         .output = screen.options(),
         .terminal = std::move(*terminal)});
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    Child& child = *spawned;
    ASSERT_TRUE(screen.wait_for("RAW"));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.write_input(std::string(1'000'000, 'p')));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "the write waited for the program";
    // The reader waits for the terminal to take more; it does not spin meanwhile.
    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(process_cpu_time() - cpu_before, 100ms);
    EXPECT_EQ(child.write_input(std::string(10 * 1024 * 1024, 'q')).error(), process::input_backed_up_error());

    std::ofstream(folder.path() / "go").close();
    EXPECT_TRUE(screen.wait_for("1000000\n")) << screen.text();
    EXPECT_EQ(child.wait_exit(timeout), (ExitStatus{.code = 0}));
}

TEST(TerminalTest, ResizeNeedsATerminal) {
    auto child = Child::spawn({.argv = {"sleep", "100"}});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->resize({80, 24}).error(), AppError::conflict("Inappropriate ioctl for device (os error 25)"));
}

} // namespace
