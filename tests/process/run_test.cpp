// process::run and run_blocking: collected streams, caps, input, cancellation, many short runs in
// a row, and supervised runs (limit, stop, group kill after the grace, the bounded drain of pipes
// a process outside the group holds, lines as they come).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "proc_table.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using process::ExitStatus;
using process::RunOptions;
using process::RunOutput;

// Names the entry point under test, so that one body of checks can run against both.
enum class Form { Task, Blocking };

// The options come by value and are moved into the run, so a caller can pass the same table entry
// for each form and it is still whole the second time. The task form is driven to its end on this
// thread by block_on, which gives both branches the same result type.
Result<RunOutput> run_as(Form form, RunOptions options) {
    if (form == Form::Blocking)
        return process::run_blocking(std::move(options));
    return runtime::block_on(process::run(std::move(options)));
}

// Appends whole pieces until the text is long enough, then cuts it to the exact size: "abc" at
// size 4 grows to "abcabc" and is cut to "abca". The piece must not be empty, or the loop would
// never end.
std::string repeated(std::string_view piece, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text.append(piece);
    text.resize(size);
    return text;
}

TEST(RunTest, BothFormsCollectTheStreamsUnderTheCapWithTheStatusAndTheInput) {
    // What a run is given and what it must report. There is no field for err_truncated because no
    // row fills the error stream to its cap.
    struct Case {
        const char* name;
        RunOptions options;
        ExitStatus status;
        std::string out;
        std::string err;
        bool out_truncated;
    } cases[] = {
        {"both streams and the code",
         {.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}},
         {.code = 3},
         "out\n",
         "err\n",
         false},
        {"input", {.argv = {"cat"}, .input = "typed\ntext"}, {.code = 0}, "typed\ntext", "", false},
        {"a chatty child under a 1 MiB cap",
         {.argv = {"sh", "-c", "yes | head -c 50000000"}, .cap = 1024 * 1024},
         {.code = 0},
         repeated("y\n", 1024 * 1024),
         "",
         true},
        {"a signal", {.argv = {"sh", "-c", "echo before; kill -KILL $$"}}, {.signal = SIGKILL}, "before\n", "", false},
    };
    for (const Form form : {Form::Task, Form::Blocking}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (form == Form::Task ? " (task)" : " (blocking)"));
            auto output = run_as(form, c.options);
            ASSERT_TRUE(output.has_value()) << output.error().message;
            // For the chatty child, code 0 also shows that output past the cap is still read: the
            // pipeline's status is that of head, which would die of SIGPIPE if the reader closed
            // the pipe after 1 MiB.
            EXPECT_EQ(output->status, c.status);
            // Compared inside EXPECT_TRUE so that a mismatch prints a byte count, not a megabyte
            // of text.
            EXPECT_TRUE(output->out == c.out) << output->out.size() << " bytes";
            EXPECT_EQ(output->err, c.err);
            EXPECT_EQ(output->out_truncated, c.out_truncated);
            EXPECT_FALSE(output->err_truncated);
        }
    }
}

// A missing program must come back as an error value, not as a run with a failing exit status, and
// with the same text from both forms.
TEST(RunTest, AProgramThatCannotStartIsTheSpawnError) {
    for (const Form form : {Form::Task, Form::Blocking}) {
        auto output = run_as(form, {.argv = {"git-that-is-not-installed"}});
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(),
                  AppError::setup("Could not start git-that-is-not-installed: No such file or directory (os error 2)"));
    }
}

TEST(RunTest, ARunWhoseTaskTimesOutKillsItsProgram) {
    test_support::TempDir folder;
    const auto pid_file = folder.path() / "pid";
    const auto started = std::chrono::steady_clock::now();
    // The limit here comes from the timeout wrapped around the task, not from the run's own
    // options. The script's $0 is the pid file, and exec makes sleep take over the shell's pid, so
    // the pid in the file is that of the process that has to die.
    auto limited = runtime::block_on(runtime::with_timeout(
        300ms, process::run({.argv = {"sh", "-c", "echo $$ > \"$0\"; exec sleep 100", pid_file.string()}})));
    EXPECT_FALSE(limited.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // If the file is missing or empty the read leaves -1 in place, and the next check stops the
    // test before a meaningless pid is looked up.
    pid_t pid = -1;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // A zombie still has a /proc entry, so this asks for more than a kill: the program must also
    // have been reaped by the time block_on returned.
    EXPECT_FALSE(process_test::proc_entry(pid).has_value()) << "the program is still there";
}

TEST(RunTest, TwoHundredShortRunsInARowLeaveNoZombieAndNoDescriptor) {
    // The count includes the descriptor that lists /proc/self/fd itself. It is in both counts, so
    // it cancels out in the comparison at the end.
    const auto before = process_test::open_descriptors();
    for (int round = 0; round < 200; ++round) {
        // Even rounds use the task and odd rounds the blocking call, 100 each, so a leak in either
        // form shows up.
        const Form form = round % 2 == 0 ? Form::Task : Form::Blocking;
        auto output = run_as(form, {.argv = {"sh", "-c", "echo $0", std::to_string(round)}});
        ASSERT_TRUE(output.has_value());
        ASSERT_EQ(output->status, (ExitStatus{.code = 0}));
        ASSERT_EQ(output->out, std::to_string(round) + "\n");
    }
    EXPECT_EQ(process_test::zombie_children(), 0u);
    EXPECT_EQ(process_test::open_descriptors(), before);
}

// The pid a program wrote to the file, once it is there (-1 after five seconds).
pid_t pid_in(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t pid = -1;
        // The shell creates the file before echo writes to it, so an open can succeed on an empty
        // file. The pid then stays -1 and the loop tries again.
        std::ifstream(file) >> pid;
        if (pid > 0)
            return pid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Gone or a zombie within five seconds (an orphan waits a moment for its new parent to reap it).
bool has_ended(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto entry = process_test::proc_entry(pid);
        if (!entry || entry->state == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Requests the stop from a thread of its own, as a cancel from elsewhere would, once the marker
// file exists: the program has then written what comes before it, however slowly a loaded machine
// started it.
class StopWhenStarted {
public:
    // Without a marker no thread is started and the token never reports a stop.
    explicit StopWhenStarted(std::optional<std::filesystem::path> marker) {
        if (marker)
            m_thread = std::jthread([this, marker = *marker] {
                // The wait is bounded, and the stop is requested even if the marker never appears,
                // so the join in the destructor cannot hang.
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                m_source.request_stop();
            });
    }
    std::stop_token token() const { return m_source.get_token(); }

private:
    // Declared before the thread that uses it: members are destroyed in reverse order, so the
    // thread is joined while the source still exists. The thread also holds this, so the object
    // must stay in place while it runs.
    std::stop_source m_source;
    std::jthread m_thread;
};

TEST(SupervisedRunTest, EndsByItselfAtTheLimitOrByTheStopAndSaysWhich) {
    struct Case {
        const char* name;
        // Each script prints before it waits, so the same output is expected however the run ends.
        // With exec, sleep replaces the shell and is itself the process SIGTERM ends, which gives
        // the signal status.
        const char* script;
        bool stop_once_started;
        process::Ended ended;
        ExitStatus status;
    } cases[] = {
        {"by itself", "echo started; exit 4", false, process::Ended::Exited, {.code = 4}},
        {"past the limit", "echo started; exec sleep 30", false, process::Ended::TimedOut, {.signal = SIGTERM}},
        {"stopped", "echo started; : >\"$1\"; exec sleep 30", true, process::Ended::Stopped, {.signal = SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir folder;
        const auto marker = folder.path() / "started";
        StopWhenStarted stop(c.stop_once_started ? std::optional(marker) : std::nullopt);
        const auto started = std::chrono::steady_clock::now();
        // "run-test" becomes the script's $0 and the marker its $1. The 400 ms limit holds for
        // every row, so in the stopped row the stop has to arrive before it does.
        auto output = process::run_blocking({.argv = {"sh", "-c", c.script, "run-test", marker.string()},
                                             .limit = 400ms,
                                             .stop = stop.token(),
                                             .reader_name = "run-test"});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the grace is not waited out";
        EXPECT_EQ(output->ended, c.ended);
        EXPECT_EQ(output->status, c.status);
        EXPECT_EQ(output->out, "started\n");
        EXPECT_TRUE(output->drained);
    }
}

// A group that ignores SIGTERM (the shell and the program it started) gets SIGKILL once the grace
// has passed, or at once without one; nothing of it is left.
TEST(SupervisedRunTest, AGroupThatIgnoresTheTermSignalIsKilledAfterTheGrace) {
    // The lower bound is the limit plus the grace: 200 + 0 = 200 ms and 200 + 800 = 1000 ms. The
    // upper bound leaves room for a slow machine.
    struct Case {
        std::chrono::milliseconds grace;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    } cases[] = {{0ms, 200ms, 700ms}, {800ms, 1000ms, 1900ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grace.count());
        test_support::TempDir folder;
        const auto pid_file = folder.path() / "pid";
        const auto started = std::chrono::steady_clock::now();
        // An ignored signal stays ignored across fork and exec, so the trap in the outer shell
        // also covers the inner shell and the sleep it turns into. The inner $$ is the
        // grandchild's pid, which is checked separately because the status only tells of the outer
        // shell.
        auto output = process::run_blocking(
            {.argv = {"sh", "-c", "trap '' TERM; sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$0\" & wait",
                      pid_file.string()},
             .limit = 200ms,
             .grace = c.grace});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_EQ(output->ended, process::Ended::TimedOut);
        EXPECT_EQ(output->status, (ExitStatus{.signal = SIGKILL}));
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        const pid_t grandchild = pid_in(pid_file);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(has_ended(grandchild)) << "the program the shell started is still there";
    }
}

// A process that left the group keeps the pipes open after the kill, or after the program exited
// by itself: the output is read for the drain only, and the run ends with what it had.
TEST(SupervisedRunTest, PipesHeldOutsideTheGroupAreDrainedForABoundedTime) {
    // setsid moves the inner shell to a session and group of its own, out of reach of a group
    // kill, while it keeps the inherited output pipes open for 30 seconds.
    const std::string escape = "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$0\" & echo started";
    struct Case {
        const char* name;
        std::string script;
        process::RunOptions limits;
        process::Ended ended;
        std::optional<int> code;
    } cases[] = {
        {"killed at the limit", escape + "; exec sleep 30", {.limit = 300ms, .grace = 0ms, .drain = 400ms},
         process::Ended::TimedOut, std::nullopt},
        {"exited by itself", escape, {.linger = 300ms, .drain = 400ms}, process::Ended::Exited, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir folder;
        const auto pid_file = folder.path() / "pid";
        // The rest of the options stand in the table; argv is added here because the pid file's
        // path exists only once the folder does.
        c.limits.argv = {"sh", "-c", c.script, pid_file.string()};
        const auto started = std::chrono::steady_clock::now();
        auto output = process::run_blocking(std::move(c.limits));
        const auto took = std::chrono::steady_clock::now() - started;
        const pid_t escaped = pid_in(pid_file);
        // Killed before the checks, since a failing ASSERT leaves the test at once and would leave
        // the escaped sleep running.
        if (escaped > 0)
            ::kill(escaped, SIGKILL);
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_EQ(output->ended, c.ended);
        EXPECT_EQ(output->status.code, c.code);
        EXPECT_FALSE(output->drained);
        EXPECT_EQ(output->out, "started\n");
        // Both rows add up to the same time: 300 ms of limit or linger, then the 400 ms drain.
        EXPECT_GE(took, 700ms);
        EXPECT_LT(took, 3s);
        EXPECT_GT(escaped, 0);
    }
}

// A linger that runs out is not a drained end, also when killing the group ends the output at
// once: the program left its output open past the time it was given.
TEST(SupervisedRunTest, ALingerThatRunsOutEndsTheRunUndrained) {
    test_support::TempDir folder;
    const auto pid_file = folder.path() / "pid";
    const auto started = std::chrono::steady_clock::now();
    // No setsid here: the background shell stays in the group and holds the pipes, so the kill
    // after the linger reaches it and closes them. Waiting out the drain as well would take 300 ms
    // + 2 s, over the bound checked below.
    auto output = process::run_blocking(
        {.argv = {"sh", "-c", "sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$0\" & echo started", pid_file.string()},
         .linger = 300ms,
         .drain = 2s});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(output->ended, process::Ended::Exited);
    EXPECT_EQ(output->status, (ExitStatus{.code = 0}));
    EXPECT_EQ(output->out, "started\n");
    EXPECT_FALSE(output->drained);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s) << "the kill ended the output; the drain was not waited out";
    const pid_t left_behind = pid_in(pid_file);
    ASSERT_GT(left_behind, 0);
    EXPECT_TRUE(has_ended(left_behind)) << "what the program left in its group is still there";
}

TEST(SupervisedRunTest, LinesComeAsTheyAreWrittenInOrderPerStream) {
    struct Line {
        process::Stream stream;
        std::string text;
        std::chrono::steady_clock::duration at;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    const auto started = std::chrono::steady_clock::now();
    auto output = process::run_blocking(
        {.argv = {"sh", "-c", "echo one; echo two >&2; sleep 0.6; printf 'three\\n\\nfour'; printf 'five' >&2"},
         .limit = 10s,
         .on_line = [&](process::Stream stream, std::string_view line) {
             // Guards the vector in case the two streams report from different threads.
             std::lock_guard lock(mutex);
             // The line is copied into a string, so nothing kept here depends on the view after
             // the callback returns.
             lines.push_back({stream, std::string(line), std::chrono::steady_clock::now() - started});
         }});
    ASSERT_TRUE(output.has_value()) << output.error().message;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Split by stream because order is only expected within each one; how the two interleave is
    // not checked.
    for (const auto& line : lines)
        (line.stream == process::Stream::Output ? out : err).push_back(line.text);
    // The empty line counts as a line, and "four" is delivered although no newline ends it.
    EXPECT_EQ(out, (std::vector<std::string>{"one", "three", "", "four"}));
    EXPECT_EQ(err, (std::vector<std::string>{"two", "five"}));
    ASSERT_FALSE(lines.empty());
    // The program sleeps 600 ms after its first lines, so lines handed over only at its end could
    // not be this early.
    EXPECT_LT(lines.front().at, 500ms) << "the first line waited for the program's end";
    EXPECT_EQ(output->out, "one\nthree\n\nfour");
}

} // namespace
