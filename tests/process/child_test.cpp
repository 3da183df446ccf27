// Child with real programs on pipes: process groups and stop, signals in the exit, the child's
// clean start, input, output callbacks and caps, pause and resume, spawn failures and reaping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proc_table.h"
#include "process/child.h"
#include "process/process.h"
#include "runtime/runtime.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using process::Child;
using process::ExitStatus;

// An upper bound and not a delay: the waits return as soon as the exit or the end of the output is
// there.
constexpr auto exit_timeout = 10s;

Child spawn(process::Options options) {
    auto child = Child::spawn(std::move(options));
    if (!child)
        ADD_FAILURE() << child.error().message;
    return std::move(child).value();
}

// Waits until the predicate holds, at most `limit`.
template <class Predicate> bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Output collected from a reader thread.
class Collector {
public:
    // The callbacks hold this object's address and run on the reader thread, so a Collector is
    // declared before the Child that feeds it and is destroyed after it.
    process::OutputOptions chunks() {
        return {.on_chunk = [this](std::string_view bytes) { add(bytes); }};
    }
    process::OutputOptions lines() {
        return {.on_line = [this](std::string_view line) { add_line(line); },
                .on_end = [this](int error) { ended(error); }};
    }
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::vector<std::string> line_list() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<int> ends() {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }

private:
    void add(std::string_view bytes) {
        std::lock_guard lock(m_mutex);
        m_text.append(bytes);
    }
    void add_line(std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    }
    void ended(int error) {
        std::lock_guard lock(m_mutex);
        m_ends.push_back(error);
    }

    std::mutex m_mutex;
    std::string m_text;
    std::vector<std::string> m_lines;
    std::vector<int> m_ends;
};

// Orphans of the test's children come to this process while it lives, so that it can reap them:
// the machine's first process may never do so.
class OrphanReaper {
public:
    OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Reaps the group's members other than its leader (which its Child reaps).
    static void reap_group(pid_t group) {
        // Waiting for the leader here would take its exit away from its Child, and waitpid works
        // only for this process's own children, hence the look at the parent. The wait has no time
        // limit, so call this once the members are dead.
        for (const auto& member : process_test::group_members(group))
            if (member.pid != group && member.parent == ::getpid())
                ::waitpid(member.pid, nullptr, 0);
    }
};

TEST(ChildTest, StopEndsEveryProcessOfTheGroupWithSigkillAfterTheGraceWhenTermIsIgnored) {
    OrphanReaper reaper;
    // In the first row SIGTERM ends the shell and both sleeps at once. In the second the stop has
    // to wait out Child::stop_grace before SIGKILL, so the exit may not come earlier than that.
    struct Case {
        const char* script;
        int signal;
        std::chrono::milliseconds least;
    } cases[] = {
        {"sleep 100 & sleep 100 & wait", SIGTERM, 0ms},
        // The ignored disposition reaches the sleeps too: only the SIGKILL after the grace ends them.
        {"trap '' TERM; sleep 100 & sleep 100 & wait", SIGKILL, Child::stop_grace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Child child = spawn({.argv = {"sh", "-c", c.script}});
        const pid_t group = child.pid();
        // The shell and its two sleeps make three. The trap is set before the sleeps are started,
        // so with three alive it is in force and the stop cannot come too early.
        ASSERT_TRUE(eventually([&] { return process_test::live_members(group) == 3; }));

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(child.stop());
        const auto status = child.wait_exit(exit_timeout);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, (ExitStatus{.signal = c.signal}));
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.least);
        EXPECT_TRUE(eventually([&] { return process_test::live_members(group) == 0; }))
            << "a process of the group is still alive";

        // Has to come before the probe below: a dead process that nobody reaped still counts as a
        // member of its group, and kill would find the group instead of failing with ESRCH.
        OrphanReaper::reap_group(group);
        child = spawn({.argv = {"true"}}); // the stopped child is destroyed and its leader reaped
        EXPECT_EQ(::kill(-group, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(ChildTest, TheExitReportsTheCodeOrTheSignalAndIsSeenBeforeTheLeaderIsReaped) {
    // $$ is the shell's own process id, so in those rows the shell ends itself by the signal. A
    // row gives either the code or the signal, and the whole ExitStatus is compared, so a signal
    // reported as a code would fail.
    struct Case {
        const char* script;
        ExitStatus expected;
    } cases[] = {
        {"exit 0", {.code = 0}},
        {"exit 3", {.code = 3}},
        {"kill -KILL $$", {.signal = SIGKILL}},
        {"kill -TERM $$", {.signal = SIGTERM}},
        {"kill -SEGV $$", {.signal = SIGSEGV}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Child child = spawn({.argv = {"sh", "-c", c.script}});
        const auto status = child.wait_exit(exit_timeout);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.expected);
        EXPECT_EQ(status->success(), c.expected.code == 0);
        // Not reaped while its Child lives: the group can still be signalled safely.
        EXPECT_EQ(process_test::proc_entry(child.pid())->state, 'Z');
        // Signal 0 delivers nothing and only asks whether the group exists. The unreaped leader
        // keeps its process id from being given to another process, which is what makes a signal
        // to the group hit the right one.
        EXPECT_EQ(::kill(-child.pid(), 0), 0);
    }

    Child sleeper = spawn({.argv = {"sleep", "100"}});
    ASSERT_TRUE(sleeper.kill());
    EXPECT_EQ(sleeper.wait_exit(exit_timeout), (ExitStatus{.signal = SIGKILL}));
}

TEST(ChildTest, DestroyingARunningChildKillsItsGroupAndReapsIt) {
    // exec turns the shell into the second sleep, so the group has two members: the leader and a
    // background sleep that has to die with it.
    Child child = spawn({.argv = {"sh", "-c", "sleep 100 & exec sleep 100"}});
    const pid_t group = child.pid();
    ASSERT_TRUE(eventually([&] { return process_test::live_members(group) == 2; }));
    { Child gone = std::move(child); }
    // The destructor has to have reaped the leader by the time it returns, so this is checked at
    // once. The other member is no direct child of this process and may take a moment to die, so
    // that one is polled.
    EXPECT_FALSE(process_test::proc_entry(group).has_value()) << "the leader was reaped";
    EXPECT_TRUE(eventually([&] { return process_test::live_members(group) == 0; }));
}

TEST(ChildTest, TheChildStartsWithOnlyItsStandardStreamsAndDefaultSignals) {
    // A descriptor without close-on-exec, as a library or the program's own parent may leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // An ignored and a blocked signal in the parent (SIGPIPE is ignored by the layer itself).
    struct sigaction ignore {};
    // exec resets handlers to the default but keeps ignored signals ignored and blocked ones
    // blocked, so both settings would reach the program unless the spawn clears them.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &ignore, &previous);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    Collector out;
    // $$ makes ls list the shell's descriptors and not its own, which would include the one it
    // opens for the folder.
    Child child =
        // grep reads its own status: it inherits the shell's mask by exec, while the shell itself
        // may block every signal for a moment around forking a command.
        spawn({.argv = {"sh", "-c", "ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"},
               .output = out.lines()});
    EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
    // The exit does not mean that the output was read: bytes may still sit in the pipe. The lines
    // are complete only after the end of the output.
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(out.line_list(),
              (std::vector<std::string>{"0", "1", "2", "SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));

    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(leaked);
}

// A program that reads nothing until the test creates the file "go" in its folder, then runs `then`.
process::Options reads_after_go(const test_support::TempDir& folder, const std::string& then) {
    // The loop does not read the standard input, so whatever a test writes stays in the pipe and
    // the queue behind it until go() is called. The file is looked for by a relative name, which
    // is why the working directory has to be the test's folder.
    return {.argv = {"sh", "-c", "while [ ! -e go ]; do sleep 0.02; done; " + then},
            .working_directory = folder.path(),
            .input = process::Input::Pipe};
}

void go(const test_support::TempDir& folder) {
    std::ofstream(folder.path() / "go").close();
}

constexpr std::size_t mebibyte = 1024 * 1024;

TEST(ChildTest, AFailedWriteIsEpipeForThisAndEveryLaterWriteAndTheProgramLivesOn) {
    test_support::TempDir folder;
    Collector out;
    // exec 0<&- closes the shell's own input, the last read end of the pipe. The echo comes after
    // it, so the line tells the test that writes must now fail, and the sleep keeps the program
    // running while they do.
    auto options = reads_after_go(folder, "exec 0<&-; echo closed; sleep 1");
    options.output = out.lines();
    Child child = spawn(std::move(options));
    // Queued behind the full pipe; the reader's write fails once the child closed its input.
    ASSERT_TRUE(child.write_input(std::string(mebibyte, 'x')));
    go(folder);
    ASSERT_TRUE(eventually([&] { return !out.line_list().empty(); }));
    std::optional<AppError> refused;
    // A write may still be taken while the reader has not met the error yet, hence the polling.
    // The comma expression stores the error and then yields true, so the loop ends at the first
    // refusal.
    ASSERT_TRUE(eventually([&] {
        auto written = child.write_input("more");
        return !written && (refused = written.error(), true);
    }));
    EXPECT_EQ(refused, AppError::conflict("Broken pipe (os error 32)"));
    EXPECT_EQ(child.write_input("x").error(), AppError::conflict("Broken pipe (os error 32)"));
    // Still here: SIGPIPE did not end the test.
    EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));

    child.close_input();
    EXPECT_EQ(child.write_input("more").error(), AppError::conflict("Bad file descriptor (os error 9)"));

    // Written at once, on the caller's thread, when nothing is queued: the failure comes at once.
    Collector closed;
    Child direct = spawn({.argv = {"sh", "-c", "exec 0<&-; echo closed; sleep 1"},
                          .input = process::Input::Pipe,
                          .output = closed.lines()});
    ASSERT_TRUE(eventually([&] { return !closed.line_list().empty(); }));
    EXPECT_EQ(direct.write_input("x").error(), AppError::conflict("Broken pipe (os error 32)"));
}

TEST(ChildTest, WritesReturnAtOnceWhileTheChildDoesNotReadAndArriveInOrderBeforeTheInputCloses) {
    test_support::TempDir folder;
    Collector out;
    auto options = reads_after_go(folder, "exec cat");
    options.output = out.chunks();
    Child child = spawn(std::move(options));
    // Pieces of uneven sizes, so the pipe and the reader's writes cut them anywhere: 3 MiB in all.
    std::string expected;
    // The sizes are 50000, 50007, 50014 and so on, with neighbouring pieces in different letters,
    // so a swapped or lost part shows. The loop ends after 62 pieces with 3113237 bytes, which is
    // below the 4 MiB the queue holds, so no write may be refused.
    for (int piece = 0; expected.size() + 70'000 <= 3 * mebibyte; ++piece) {
        const std::string bytes(50'000 + 7 * static_cast<std::size_t>(piece), static_cast<char>('a' + piece % 26));
        ASSERT_TRUE(child.write_input(bytes)) << "piece " << piece;
        expected += bytes;
    }
    // Queued behind what is not written yet: the pipe closes once everything went through.
    child.close_input();
    EXPECT_EQ(child.write_input("late").error(), AppError::conflict("Bad file descriptor (os error 9)"));
    EXPECT_TRUE(out.text().empty());
    go(folder);
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
    const std::string got = out.text();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the input arrived out of order";
}

TEST(ChildTest, AWriteThatDoesNotFitBesideTheQueuedInputIsRefusedWhole) {
    test_support::TempDir folder;
    Collector out;
    auto options = reads_after_go(folder, "exec wc -c");
    options.output = out.chunks();
    Child child = spawn(std::move(options));
    const AppError backed_up = AppError::conflict("Terminal input is backed up; try again.");
    EXPECT_EQ(process::input_backed_up_error(), backed_up);
    // The pipe takes up to 64 KiB at once; the queue holds the rest, up to 4 MiB.
    struct Case {
        std::size_t bytes;
        bool taken;
    } cases[] = {
        {3 * mebibyte, true}, {2 * mebibyte, false}, {10 * mebibyte, false},
        {mebibyte / 2, true}, {mebibyte, false},     {1, true},
    };
    std::size_t taken = 0;
    // The first 3 MiB leave about 2.94 MiB in the queue. Another 2 MiB or 10 MiB would go past 4
    // MiB and are refused; half a MiB fits and makes about 3.44, after which 1 MiB is too much and
    // a single byte still goes in. A refusal does not close the queue to smaller writes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto written = child.write_input(std::string(c.bytes, 'z'));
        if (c.taken) {
            EXPECT_TRUE(written.has_value());
            taken += c.bytes;
        } else {
            EXPECT_EQ(written.error(), backed_up);
        }
    }
    child.close_input();
    go(folder);
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    // 3145728 + 524288 + 1 bytes were taken, so wc has to print 3670017; a part of a refused write
    // would make it more.
    EXPECT_EQ(out.text(), std::to_string(taken) + "\n") << "a refused write left nothing behind";
}

TEST(ChildTest, InputPendingWhenTheProgramEndsIsDroppedAndAWriterWaitingForRoomIsAnswered) {
    Child child = spawn({.argv = {"sleep", "1000"}, .input = process::Input::Pipe});
    // The pipe takes the start of this and the rest nearly fills the queue, so the next MiB is
    // refused and an asynchronous write of that size has to wait.
    ASSERT_TRUE(child.write_input(std::string(Child::input_queue_bytes, 'q')));
    ASSERT_FALSE(child.write_input(std::string(mebibyte, 'q')));

    std::atomic<bool> answered = false;
    std::optional<Result<void>> waited;
    // block_on holds its thread until the write is answered, so the wait runs on a thread of its
    // own and the test can go on to kill the program. waited is read after join() and needs no
    // lock; answered is polled while the thread runs and is atomic.
    std::thread writer([&] {
        waited = runtime::block_on(child.write_input_async(std::string(mebibyte, 'w')));
        answered = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(answered) << "the writer waits for room";
    ASSERT_TRUE(child.kill());
    ASSERT_TRUE(child.wait_exit(exit_timeout));
    ASSERT_TRUE(eventually([&] { return answered.load(); }));
    writer.join();
    // Nobody reads the pipe any more: the writer learns it instead of waiting on.
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(waited->error(), AppError::conflict("Broken pipe (os error 32)"));
    // Nothing queued is left to hold the close back.
    child.close_input();
    EXPECT_EQ(child.write_input("x").error(), AppError::conflict("Bad file descriptor (os error 9)"));
}

TEST(ChildTest, AWriterThatWaitsForRoomGetsItWholeOnceTheChildReads) {
    test_support::TempDir folder;
    Collector out;
    auto options = reads_after_go(folder, "exec wc -c");
    options.output = out.chunks();
    Child child = spawn(std::move(options));
    ASSERT_TRUE(child.write_input(std::string(3 * mebibyte, 'a')));
    // Larger than the whole queue: taken whole once the queue is empty.
    const std::size_t large = 2 * Child::input_queue_bytes;
    std::atomic<bool> answered = false;
    std::optional<Result<void>> waited;
    std::thread writer([&] {
        waited = runtime::block_on(child.write_input_async(std::string(large, 'b')));
        answered = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered) << "the writer waits for room";
    go(folder);
    writer.join();
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->has_value());
    child.close_input();
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(out.text(), std::to_string(3 * mebibyte + large) + "\n");
}

TEST(ChildTest, AThrowingCallbackIsLoggedWithItsPlaceAndTheReadingGoesOn) {
    test_support::LogCapture log;
    Collector out;
    auto delivered = out.chunks().on_chunk;
    bool thrown = false;
    Child child = spawn({.argv = {"sh", "-c", "echo one; sleep 0.2; echo two"},
                         .output = {.on_chunk =
                                        [&](std::string_view bytes) {
                                            // The first call throws before anything is delivered,
                                            // so "one" is lost; the pause in the script makes
                                            // "two" a read of its own, and its arrival shows that
                                            // the reading went on. std::exchange sets the flag
                                            // before the throw.
                                            if (!std::exchange(thrown, true))
                                                throw std::runtime_error("callback broke");
                                            delivered(bytes);
                                        },
                                    .on_end = [](int) { throw 7; }}});
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
    EXPECT_EQ(out.text(), "two\n");
    const auto lines = log.lines();
    // One entry is from on_chunk and one from on_end, which throws an int: an exception that is
    // not a std::exception has to be caught too, and the wait for the end of the output must still
    // succeed. An int has no text, so "callback broke" appears once.
    ASSERT_EQ(log.count("unexpected exception stopped at its entry point"), 2u);
    for (const auto& line : lines) {
        if (line.find("unexpected exception") == std::string::npos)
            continue;
        EXPECT_NE(line.find("place=output callback of sh"), std::string::npos) << line;
        EXPECT_NE(line.find("child.cpp:"), std::string::npos) << line;
    }
    EXPECT_EQ(log.count("error=callback broke"), 1u);
}

TEST(ChildTest, InputPipeAndTextReachTheChild) {
    Collector piped;
    Child cat = spawn({.argv = {"cat"}, .input = process::Input::Pipe, .output = piped.chunks()});
    ASSERT_TRUE(cat.write_input("first "));
    ASSERT_TRUE(cat.write_input("second"));
    cat.close_input();
    EXPECT_EQ(cat.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
    ASSERT_TRUE(cat.wait_output_end(exit_timeout));
    EXPECT_EQ(piped.text(), "first second");

    Collector given;
    // 300000 bytes are more than the 64 KiB a pipe takes at once, so the text has to be fed while
    // the child reads. wc prints at the end of its input, and the test does not close it, so that
    // has to happen by itself once the text is through.
    Child counter = spawn({.argv = {"wc", "-c"},
                           .input = process::Input::Text,
                           .input_text = std::string(300000, 'y'),
                           .output = given.chunks()});
    ASSERT_TRUE(counter.wait_output_end(exit_timeout));
    EXPECT_EQ(given.text(), "300000\n");

    Collector none;
    Child empty = spawn({.argv = {"wc", "-c"}, .output = none.chunks()});
    ASSERT_TRUE(empty.wait_output_end(exit_timeout));
    EXPECT_EQ(none.text(), "0\n");
}

TEST(ChildTest, LinesAreJoinedAcrossReadsAndTheLastUnterminatedOneComesAtTheEnd) {
    Collector out;
    Collector err;
    // The pause cuts the second line between two reads: "a\nb" and then "c\n\nd" become a, bc, an
    // empty line and d, the last one without a newline. A carriage return is kept as part of the
    // line.
    Child child = spawn({.argv = {"sh", "-c", "printf 'a\\nb'; sleep 0.2; printf 'c\\n\\nd'; printf 'e\\r\\n' >&2"},
                         .output = out.lines(),
                         .error = err.lines()});
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(out.line_list(), (std::vector<std::string>{"a", "bc", "", "d"}));
    EXPECT_EQ(err.line_list(), (std::vector<std::string>{"e\r"}));
    EXPECT_EQ(out.ends(), (std::vector<int>{0}));
    EXPECT_EQ(err.ends(), (std::vector<int>{0}));
}

TEST(ChildTest, TheCapKeepsThatManyBytesAndTheRestIsReadToTheEnd) {
    struct Case {
        std::size_t written;
        std::size_t cap;
        bool truncated;
    } cases[] = {
        {1024 * 1024, 1024 * 1024, false},
        {1024 * 1024 + 1, 1024 * 1024, true},
        {50'000'000, 1024 * 1024, true},
        {10, 0, true},
        {0, 0, false},
    };
    // Truncated means that bytes were dropped, so a program that writes exactly the cap is not
    // truncated and one byte more is. With a cap of 0 ten bytes count as truncated, an empty
    // output does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.written << " bytes, cap " << c.cap);
        Collector out;
        auto options = out.chunks();
        options.cap_bytes = c.cap;
        Child child = spawn({.argv = {"head", "-c", std::to_string(c.written), "/dev/zero"}, .output = options});
        ASSERT_TRUE(child.wait_output_end(exit_timeout));
        // Read to the end: head wrote everything and exited normally, never on a closed pipe.
        EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
        EXPECT_EQ(out.text().size(), std::min(c.written, c.cap));
        EXPECT_EQ(child.truncated(process::Stream::Output), c.truncated);
        EXPECT_FALSE(child.truncated(process::Stream::Error));
    }
}

TEST(ChildTest, APausedChildIsNotReadAndBlocksUntilResumed) {
    constexpr std::size_t total = 4 * 1024 * 1024;
    std::mutex mutex;
    std::size_t received = 0;
    // The callback needs the Child, which the test has only after spawn has returned. Starting
    // paused closes that gap: no chunk can arrive before self is set, and self_mutex makes the
    // value visible to the reader thread.
    Child* self = nullptr;
    std::mutex self_mutex;
    Child child = spawn({.argv = {"head", "-c", std::to_string(total), "/dev/zero"},
                         .output = {.on_chunk =
                                        [&](std::string_view bytes) {
                                            std::lock_guard lock(mutex);
                                            // The first read pauses the reading from the reader itself.
                                            if (received == 0) {
                                                std::lock_guard self_lock(self_mutex);
                                                self->pause_output();
                                            }
                                            // Added after the pause and under the same lock, so
                                            // once the test sees more than zero the pause has
                                            // already been asked for and the number may not grow.
                                            received += bytes.size();
                                        }},
                         .reading = process::Reading::Paused});
    {
        std::lock_guard self_lock(self_mutex);
        self = &child;
    }
    auto received_now = [&] {
        std::lock_guard lock(mutex);
        return received;
    };

    // Paused from the start: nothing is read and head blocks on its full pipe.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received_now(), 0u);
    EXPECT_FALSE(child.wait_exit(0ms).has_value());

    child.resume_output();
    ASSERT_TRUE(eventually([&] { return received_now() > 0; }));
    const auto after_first = received_now();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received_now(), after_first) << "read while paused";
    EXPECT_LT(after_first, total);
    EXPECT_FALSE(child.wait_exit(0ms).has_value());
    EXPECT_FALSE(child.wait_output_end(0ms));

    child.resume_output();
    ASSERT_TRUE(child.wait_output_end(exit_timeout));
    EXPECT_EQ(received_now(), total);
    EXPECT_EQ(child.wait_exit(exit_timeout), (ExitStatus{.code = 0}));
}

TEST(ChildTest, EnvironmentAndWorkingFolderAreTheCallersOrInherited) {
    test_support::TempDir folder;
    const auto probe = folder.path() / "env-probe";
    // Unset variables expand to nothing, so a variable the child lacks leaves an empty place after
    // its equals sign. The temporary stream closes the file at the end of the statement, before
    // the script is run.
    std::ofstream(probe) << "#!/bin/sh\necho \"ONLY=$ONLY INHERITED=$HARBREK_PROCESS_TEST DIR=$(pwd)\"\n";
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    test_support::ScopedEnv inherited("HARBREK_PROCESS_TEST", "from-parent");

    // env-probe lies in the test's own folder, which the given PATH names, so that row starts only
    // if the child's PATH is searched and not the parent's. A given environment replaces the
    // inherited one whole; inherited_environment starts from the parent's, sets the first list and
    // leaves out the second.
    struct Case {
        const char* name;
        process::Options options;
        std::string expected;
    } cases[] = {
        {"inherited",
         {.argv = {probe.string()}},
         "ONLY= INHERITED=from-parent DIR=" + std::filesystem::current_path().string()},
        // The program is found on the PATH of the environment the child gets.
        {"given",
         {.argv = {"env-probe"},
          .environment = std::vector<std::string>{"ONLY=1", "PATH=" + folder.path().string() + ":/usr/bin:/bin"},
          .working_directory = folder.path()},
         "ONLY=1 INHERITED= DIR=" + folder.path().string()},
        {"inherited with changes",
         {.argv = {probe.string()},
          .environment = process::inherited_environment({{"ONLY", "2"}}, {"HARBREK_PROCESS_TEST"})},
         "ONLY=2 INHERITED= DIR=" + std::filesystem::current_path().string()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collector out;
        c.options.output = out.lines();
        Child child = spawn(std::move(c.options));
        ASSERT_TRUE(child.wait_output_end(exit_timeout));
        EXPECT_EQ(out.line_list(), std::vector<std::string>{c.expected});
    }
}

TEST(ChildTest, AProgramThatCannotStartIsASetupErrorWithTheOsErrorAndLeavesNothingBehind) {
    test_support::TempDir folder;
    const auto not_executable = folder.path() / "notes.txt";
    std::ofstream(not_executable) << "echo never\n";
    // Texts that, cut short at their NUL byte, would start this program, in the folder "wd".
    const auto started = folder.path() / "started";
    const auto program = (folder.path() / "program").string();
    // Running it would leave the file "started", so the check after the loop shows whether a text
    // cut at its NUL was used.
    std::ofstream(program) << "#!/bin/sh\npwd > '" << started.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    std::filesystem::create_directory(folder.path() / "wd");
    const std::string nul(1, '\0');
    const auto before = process_test::open_descriptors();
    // How a text with a NUL fails depends on its place: in the program's name or the working
    // folder it is error 2, as for a path that does not exist; in a later argument or the
    // environment it is error 22. An empty argv has no program to name and is a validation error.
    struct Case {
        process::Options options;
        AppError expected;
    } cases[] = {
        {{.argv = {"no-such-program-anywhere"}},
         AppError::setup("Could not start no-such-program-anywhere: No such file or directory (os error 2)")},
        {{.argv = {"/nonexistent/program"}},
         AppError::setup("Could not start /nonexistent/program: No such file or directory (os error 2)")},
        {{.argv = {not_executable.string()}},
         AppError::setup("Could not start " + not_executable.string() + ": Permission denied (os error 13)")},
        {{.argv = {""}}, AppError::setup("Could not start : No such file or directory (os error 2)")},
        {{.argv = {"sh"}, .working_directory = folder.path() / "missing"},
         AppError::setup("Could not start sh: No such file or directory (os error 2)")},
        {{.argv = {}}, AppError::validation("No program to start was given.")},
        {{.argv = {program + nul + "x"}},
         AppError::setup("Could not start " + program + nul + "x: No such file or directory (os error 2)")},
        {{.argv = {program}, .working_directory = folder.path() / ("wd" + nul + "zz")},
         AppError::setup("Could not start " + program + ": No such file or directory (os error 2)")},
        {{.argv = {program, "one" + nul + "two"}},
         AppError::setup("Could not start " + program + ": Invalid argument (os error 22)")},
        {{.argv = {program}, .environment = std::vector<std::string>{"HOME=/home" + nul + "x"}},
         AppError::setup("Could not start " + program + ": Invalid argument (os error 22)")},
        {{.argv = {"program"}, .environment = std::vector<std::string>{"PATH=" + folder.path().string() + nul + ":/bin"}},
         AppError::setup("Could not start program: Invalid argument (os error 22)")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expected.message);
        auto child = Child::spawn(std::move(c.options));
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(started));
    // No Child came back that could clean up later, so a failed spawn has to have reaped and
    // closed whatever it used before returning.
    EXPECT_EQ(process_test::zombie_children(), 0u);
    EXPECT_EQ(process_test::open_descriptors(), before);
}

TEST(ChildTest, EachChildLeadsItsOwnProcessGroupInThisSession) {
    Child child = spawn({.argv = {"sleep", "100"}});
    const auto entry = process_test::proc_entry(child.pid());
    ASSERT_TRUE(entry.has_value());
    // The group's number equals the leader's process id, which is what lets the tests above signal
    // -pid and reach the whole group. The session stays this process's own: the child gets a new
    // group and no new session.
    EXPECT_EQ(entry->group, child.pid());
    EXPECT_EQ(entry->session, ::getsid(0));
}

} // namespace
