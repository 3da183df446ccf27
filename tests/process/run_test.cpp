// process::run and run_blocking: collected streams, caps, input, cancellation, and many short
// runs in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "proc_table.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using process::ExitStatus;
using process::RunOptions;
using process::RunOutput;

enum class Form { Task, Blocking };

Result<RunOutput> run_as(Form form, RunOptions options) {
    if (form == Form::Blocking)
        return process::run_blocking(std::move(options));
    return runtime::block_on(process::run(std::move(options)));
}

std::string repeated(std::string_view piece, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text.append(piece);
    text.resize(size);
    return text;
}

TEST(RunTest, BothFormsCollectTheStreamsUnderTheCapWithTheStatusAndTheInput) {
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
            EXPECT_EQ(output->status, c.status);
            EXPECT_TRUE(output->out == c.out) << output->out.size() << " bytes";
            EXPECT_EQ(output->err, c.err);
            EXPECT_EQ(output->out_truncated, c.out_truncated);
            EXPECT_FALSE(output->err_truncated);
        }
    }
}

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
    auto limited = runtime::block_on(runtime::with_timeout(
        300ms, process::run({.argv = {"sh", "-c", "echo $$ > \"$0\"; exec sleep 100", pid_file.string()}})));
    EXPECT_FALSE(limited.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    pid_t pid = -1;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_test::proc_entry(pid).has_value()) << "the program is still there";
}

TEST(RunTest, TwoHundredShortRunsInARowLeaveNoZombieAndNoDescriptor) {
    const auto before = process_test::open_descriptors();
    for (int round = 0; round < 200; ++round) {
        const Form form = round % 2 == 0 ? Form::Task : Form::Blocking;
        auto output = run_as(form, {.argv = {"sh", "-c", "echo $0", std::to_string(round)}});
        ASSERT_TRUE(output.has_value());
        ASSERT_EQ(output->status, (ExitStatus{.code = 0}));
        ASSERT_EQ(output->out, std::to_string(round) + "\n");
    }
    EXPECT_EQ(process_test::zombie_children(), 0u);
    EXPECT_EQ(process_test::open_descriptors(), before);
}

} // namespace
