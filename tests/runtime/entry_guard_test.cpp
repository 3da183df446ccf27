// The entry guard: a throw is logged with its place and becomes the waiting caller's error; the
// runtime's entry points (blocking jobs, spawned and waited tasks, a group's threads) go through it.
#include "runtime/entry_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "runtime/thread_group.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Makes work throw at each kind of runtime entry point and checks both sides of the guard: the log
// line, and what the waiting caller gets. The first two tests call the guard directly; the table
// test goes through jobs, tasks and a thread group, then searches a fresh log capture for the
// line. Work that answers a Result turns the throw into an error, work that answers a plain value
// has it thrown again at the waiter.
constexpr std::string_view escaped_line = "unexpected exception stopped at its entry point";

TEST(EntryGuard, AThrowOnAThreadIsLoggedWithItsPlaceAndTheThreadEnds) {
    test_support::LogCapture log;
    // Starts as true so that the false checked below can only come from the guard's answer.
    bool returned = true;
    std::thread worker([&] {
        returned = runtime::guard("test reader", [] { throw std::runtime_error("reader broke"); });
    });
    // The join comes before the checks: it makes the write to returned visible here and means the
    // guard has finished logging.
    worker.join();
    EXPECT_FALSE(returned);
    ASSERT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
    const auto lines = log.lines();
    const auto& line = lines.back();
    EXPECT_NE(line.find("place=test reader"), std::string::npos) << line;
    EXPECT_NE(line.find("error=reader broke"), std::string::npos) << line;
    EXPECT_NE(line.find("entry_guard_test.cpp:"), std::string::npos) << line;
}

TEST(EntryGuard, AWaitingCallerGetsTheValueOrTheError) {
    test_support::LogCapture log;
    const auto value = runtime::guard_result("test job", [] { return Result<int>(7); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_TRUE(runtime::guard("test job", [] {}));

    // An int is not a std::exception and has no what() text, so the log says "unknown exception";
    // the caller gets the same general message as for other throws.
    const auto thrown = runtime::guard_result("test job", []() -> Result<int> { throw 42; });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), AppError::setup("The desktop command failed unexpectedly."));
    // Three guarded calls ran on this capture, and only the throwing one may leave a line.
    EXPECT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
    EXPECT_NE(log.lines().back().find("error=unknown exception"), std::string::npos);
}

// The line the guard logged for `place`, once it has arrived (the work may end on another thread).
std::string logged_line(const test_support::LogCapture& log, std::string_view place) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string wanted = "place=" + std::string(place);
    for (;;) {
        // Both texts must be in the same line, so other log output, or a guard line from another
        // place, is passed over.
        for (const auto& line : log.lines())
            if (line.find(escaped_line) != std::string::npos && line.find(wanted) != std::string::npos)
                return line;
        // Checked after a full search, so the log is read at least once; an empty string tells the
        // caller that nothing arrived within 10 seconds.
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(5ms);
    }
}

runtime::Task<Result<int>> throwing_result_task() {
    throw std::runtime_error("task broke");
    // Never reached, but it makes the function a coroutine: without it the throw would happen at
    // the call, before block_on has a task to guard.
    co_return 1;
}

runtime::Task<int> throwing_plain_task() {
    throw std::runtime_error("task broke");
    // Needed for the same reason as in the Result variant above.
    co_return 1;
}

// Each entry point of the runtime, made to throw "… broke": where the guard logs it, and what the
// waiting caller is answered (checked inside the case).
struct RuntimeEntry {
    const char* name;
    const char* place;
    // Returns void, which the ASSERT macros inside the cases require; a failed one leaves only its
    // own case, not the loop.
    std::function<void()> run_and_check;
};

TEST(EntryGuard, TheRuntimesEntryPointsLogAThrowAndAnswerTheirWaiter) {
    const RuntimeEntry cases[] = {
        {"a blocking job answering a Result", "blocking pool job",
         [] {
             auto job = []() -> Result<int> { throw std::runtime_error("job broke"); };
             auto answer = runtime::block_on(runtime::spawn_blocking(std::move(job)));
             ASSERT_FALSE(answer);
             EXPECT_EQ(answer.error(), AppError::setup("The desktop command failed unexpectedly."));
         }},
        {"a blocking job answering a plain value", "blocking pool job",
         [] {
             auto awaiting = []() -> runtime::Task<std::string> {
                 auto job = []() -> int { throw std::runtime_error("job broke"); };
                 // An int has no room for an error, so the exception reaches the co_await;
                 // catching it here shows that the awaiting task can handle it.
                 try {
                     co_await runtime::spawn_blocking(std::move(job));
                 } catch (const std::runtime_error& thrown) {
                     co_return std::string("rethrown: ") + thrown.what();
                 }
                 co_return std::string("not rethrown");
             };
             EXPECT_EQ(runtime::block_on(awaiting()), "rethrown: job broke");
         }},
        {"a detached blocking job", "detached blocking job",
         [] { runtime::spawn_blocking_detached([] { throw std::runtime_error("detached job broke"); }); }},
        {"a spawned task nobody waits for", "spawned task",
         [] {
             // Captures nothing, so the spawned coroutine needs nothing from this closure, which
             // may be gone before it runs.
             auto task = []() -> runtime::Task<void> {
                 throw std::runtime_error("spawned task broke");
                 co_return;
             };
             runtime::spawn(task());
         }},
        {"a waited task answering a Result", "task waited on by block_on",
         [] {
             auto answer = runtime::block_on(throwing_result_task());
             ASSERT_FALSE(answer);
             EXPECT_EQ(answer.error(), AppError::setup("The desktop command failed unexpectedly."));
         }},
        {"a waited task answering a plain value", "task waited on by block_on",
         [] { EXPECT_THROW(runtime::block_on(throwing_plain_task()), std::runtime_error); }},
        {"a thread of a group", "thread thrower",
         [] {
             runtime::ThreadGroup group;
             ASSERT_TRUE(group.start("thrower", [] { throw std::runtime_error("thread broke"); }));
             // Zero threads left within the limit shows that the throw ended the thread instead of
             // leaving it counted as running.
             EXPECT_EQ(group.wait_until(std::chrono::steady_clock::now() + 10s), 0u) << "the thread ended";
         }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new capture for each case: both blocking jobs log the same place, as do both waited
        // tasks, so an older line would satisfy the later case.
        test_support::LogCapture log;
        entry.run_and_check();
        // Polls because the detached job and the spawned task may throw only after run_and_check
        // has returned.
        const std::string line = logged_line(log, entry.place);
        ASSERT_FALSE(line.empty()) << "nothing logged at " << entry.place;
        EXPECT_NE(line.find("broke"), std::string::npos) << line;
        EXPECT_NE(line.find("entry_guard_test.cpp:"), std::string::npos) << "the place of the call: " << line;
    }
    // The process lives on and the runtime still answers.
    auto after = []() -> runtime::Task<int> { co_return 7; };
    EXPECT_EQ(runtime::block_on(after()), 7);
}

} // namespace
