// The step executor against real shells: what a step keeps, what the page sees while it runs and
// how its output is masked and batched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "runtime/runtime.h"
#include "services/deploy/executor.h"
#include "services/deploy/output_batcher.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace services::deploy;
using executor::OutputBatcher;
using model::DeployStepKind;
using model::DeployStepStatus;
using model::DeployStepTarget;
using Clock = std::chrono::steady_clock;

// One output event as the page would get it. The time is taken on arrival in the sink, which lets
// the batching test check when a batch left, not just what it held.
struct Output {
    std::string run_id;
    std::string step_id;
    std::string stream;
    std::string text;
    Clock::time_point at;
};

// Records every "deploy:run:output" event with the moment it arrived; any other event too, by name.
class RecordingSink final : public events::Sink {
public:
    // The lock is needed because events may arrive on another thread than the one reading them.
    // The name is stored before the filter, so names() can prove that no event of any kind was
    // sent.
    void deliver(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_names.emplace_back(name);
        if (name != "deploy:run:output")
            return;
        const auto payload = json::parse(payload_json).value();
        m_outputs.push_back({payload["runId"].get<std::string>(), payload["stepId"].get<std::string>(),
                             payload["stream"].get<std::string>(), payload["text"].get<std::string>(),
                             Clock::now()});
    }

    // Returns a copy made under the lock, so a caller can walk through it while further events
    // arrive.
    std::vector<Output> outputs() const {
        std::lock_guard lock(m_mutex);
        return m_outputs;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    // The stream's batches joined.
    std::string text(std::string_view stream) const {
        // Goes through outputs(), which takes the lock itself. Locking here as well would block
        // for good, since a std::mutex cannot be taken twice by the same thread.
        std::string joined;
        for (const auto& output : outputs())
            if (output.stream == stream)
                joined += output.text;
        return joined;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<Output> m_outputs;
};

// The fixed id "build_1" is what the results and the events are later expected to carry.
model::DeployStep step_of(DeployStepKind kind, DeployStepTarget target, std::string command) {
    return {.id = "build_1", .kind = kind, .target = target, .summary = "Step",
            .command = std::move(command), .preview = {}, .risk = model::DeployStepRisk::Execute};
}

model::DeployStep local_step(std::string command) {
    return step_of(DeployStepKind::LocalExec, DeployStepTarget::Local, std::move(command));
}

// Runs single steps in a temporary project folder. The context has no SSH service, and the test of
// failures relies on that for its remote step.
class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() {
        m_context.app = events::Emitter(m_sink);
        m_context.host_id = "host_1";
        m_context.run_id = "run_1";
        m_profile.id = "deploy_1";
        m_profile.settings.host_id = "host_1";
        m_profile.settings.local_path = m_project.path().string();
    }

    // The short form uses the fixture's context. The other one takes a changed copy, such as one
    // without a run id.
    executor::StepResult run(model::DeployStep step) { return run(std::move(step), m_context); }
    executor::StepResult run(model::DeployStep step, const executor::ExecutorContext& context) {
        // Waits until the step is over. The tests read the sink right after this call and count on
        // the step's events being there.
        return runtime::block_on(executor::execute_step(std::move(step), context, m_profile, m_host));
    }

    // Shared with the emitter in the context, so replacing this pointer alone does not redirect
    // the events.
    std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
    test_support::TempDir m_project;
    executor::ExecutorContext m_context;
    model::DeployProfile m_profile;
    storage::models::Host m_host;
};

// Secrets never reach the page or the record, also when the name and the value of an assignment
// arrive in two writes far enough apart that the first one is due to go out on its own.
TEST_F(ExecutorTest, MasksSecretsInKeptAndLiveOutput) {
    struct Case {
        std::string command;
        std::string stdout_text;
    };
    // In the second case the first sleep lets the batch interval pass, so the bare name would be
    // sent alone and its value would follow unmasked. The third splits the value itself into "ab"
    // and "c123" and ends the line with a carriage return, which has to remain after the mask.
    const std::vector<Case> cases = {
        {"echo API_KEY=abc123; echo \"TOKEN = xyz\"", "API_KEY=[REDACTED]\nTOKEN = [REDACTED]\n"},
        {"sleep 0.2; printf 'API_KEY'; sleep 0.3; printf '=abc123\\n'; printf 'TOKEN'; sleep 0.3; printf ' = xyz\\n'",
         "API_KEY=[REDACTED]\nTOKEN = [REDACTED]\n"},
        {"sleep 0.2; printf 'API_KEY=ab'; sleep 0.3; printf 'c123\\r'", "API_KEY=[REDACTED]\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case gets an empty sink, and the emitter is made anew with it, because the old one
        // still delivers to the previous sink.
        m_sink = std::make_shared<RecordingSink>();
        m_context.app = events::Emitter(m_sink);
        const auto result = run(local_step(c.command));
        EXPECT_EQ(result.status, DeployStepStatus::Success);
        EXPECT_EQ(result.stdout_text, c.stdout_text);
        // Live and kept text have to agree after masking, although one is masked batch by batch
        // and the other is returned with the result.
        EXPECT_EQ(m_sink->text("stdout"), c.stdout_text);
        for (const auto& output : m_sink->outputs()) {
            EXPECT_EQ(output.text.find("abc123"), std::string::npos) << output.text;
            // Looks for the second half of the split value, which a search for "abc123" would
            // miss.
            EXPECT_EQ(output.text.find("c123"), std::string::npos) << output.text;
            EXPECT_EQ(output.text.find("xyz"), std::string::npos) << output.text;
        }
    }
}

TEST_F(ExecutorTest, CommandOutcomes) {
    struct Case {
        std::string command;
        DeployStepStatus status;
        std::optional<std::int64_t> exit_code;
        std::string stdout_text;
        std::string stderr_text;
    };
    // A shell killed by a signal has no exit code, so the step fails with none. An empty command
    // succeeds. The byte 0xFF (octal 377) is not valid UTF-8 and becomes the three bytes of
    // U+FFFD. That literal is written in two parts because the "b" after \xBD would otherwise be
    // read as another hex digit.
    const std::vector<Case> cases = {
        {"echo out; echo err >&2; exit 3", DeployStepStatus::Failed, 3, "out\n", "err\n"},
        {"echo done", DeployStepStatus::Success, 0, "done\n", ""},
        {"", DeployStepStatus::Success, 0, "", ""},
        {"echo before; kill -9 $$", DeployStepStatus::Failed, std::nullopt, "before\n", ""},
        {"printf 'a\\377b\\n'", DeployStepStatus::Success, 0, "a\xEF\xBF\xBD" "b\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        m_sink = std::make_shared<RecordingSink>();
        m_context.app = events::Emitter(m_sink);
        const auto result = run(local_step(c.command));
        EXPECT_EQ(result.step_id, "build_1");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.stdout_text, c.stdout_text);
        EXPECT_EQ(result.stderr_text, c.stderr_text);
        // A command that ran leaves the message empty even when it failed. Messages are for steps
        // that gave no command result, as in the test of failures below.
        EXPECT_EQ(result.error_message, std::nullopt);
        EXPECT_FALSE(result.truncated);
        EXPECT_EQ(m_sink->text("stdout"), c.stdout_text);
        EXPECT_EQ(m_sink->text("stderr"), c.stderr_text);
        for (const auto& output : m_sink->outputs()) {
            EXPECT_EQ(output.run_id, "run_1");
            EXPECT_EQ(output.step_id, "build_1");
            // A stream without output sends no event at all, rather than an empty batch.
            EXPECT_FALSE(output.text.empty());
        }
    }
}

// A stream is kept up to 262,144 bytes; past that nothing is kept or shown, and the command is
// not cut short by a closed pipe (tr's exit status is 0, not a SIGPIPE death).
TEST_F(ExecutorTest, KeepsEachStreamUpToTheCap) {
    struct Case {
        std::size_t bytes;
        bool truncated;
    };
    // The sizes lie on both sides of the cap: 262,144 bytes are kept whole and do not count as
    // truncated, while one byte more does.
    for (const auto c : {Case{300'000, true}, Case{262'144, false}, Case{262'145, true}, Case{262'143, false}}) {
        SCOPED_TRACE(c.bytes);
        m_sink = std::make_shared<RecordingSink>();
        m_context.app = events::Emitter(m_sink);
        // tr turns the zero bytes into letters, and $? then holds its exit status. Had reading
        // stopped at the cap, tr would have died writing to the closed pipe and the status would
        // not be 0. It goes to stderr, which has a cap of its own and so still arrives after
        // stdout is full.
        const auto result =
            run(local_step("head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' a; echo \"tr=$?\" >&2"));
        EXPECT_EQ(result.status, DeployStepStatus::Success);
        EXPECT_EQ(result.truncated, c.truncated);
        const std::size_t kept = std::min<std::size_t>(c.bytes, 262'144);
        EXPECT_EQ(result.stdout_text, std::string(kept, 'a'));
        EXPECT_EQ(m_sink->text("stdout"), std::string(kept, 'a'));
        EXPECT_EQ(result.stderr_text, "tr=0\n");
    }
}

// A local command runs in the profile's project folder, while a check runs in the folder of the
// test process, whatever its target. The Ssh case also shows that a check runs locally, as it
// succeeds without an SSH service.
TEST_F(ExecutorTest, WorkingFolderByKind) {
    const std::string own_folder = std::filesystem::current_path().string() + "\n";
    const std::string project = m_project.path().string() + "\n";
    struct Case {
        DeployStepKind kind;
        DeployStepTarget target;
        std::string folder;
    };
    for (const auto& c : {Case{DeployStepKind::LocalExec, DeployStepTarget::Local, project},
                          Case{DeployStepKind::Verify, DeployStepTarget::Local, own_folder},
                          Case{DeployStepKind::Verify, DeployStepTarget::Ssh, own_folder}}) {
        SCOPED_TRACE(std::string(model::as_str(c.kind)) + " " + std::string(model::as_str(c.target)));
        const auto result = run(step_of(c.kind, c.target, "pwd -P"));
        EXPECT_EQ(result.status, DeployStepStatus::Success);
        // The last character, the line break from pwd, is cut off both texts. pwd -P prints the
        // path with symbolic links resolved, so the expected folder has to be made canonical as
        // well, or a linked temporary folder would not match.
        EXPECT_EQ(std::filesystem::path(result.stdout_text.substr(0, result.stdout_text.size() - 1)),
                  std::filesystem::canonical(c.folder.substr(0, c.folder.size() - 1)));
    }
}

TEST_F(ExecutorTest, FailuresWithoutACommandResult) {
    struct Case {
        DeployStepKind kind;
        DeployStepTarget target;
        std::string message;
    };
    // The first three pair a kind with a target it cannot have. The last is a valid pair and fails
    // for want of a connection.
    const std::vector<Case> cases = {
        {DeployStepKind::Sync, DeployStepTarget::Ssh, "rsync must run on the local machine, not over SSH."},
        {DeployStepKind::LocalExec, DeployStepTarget::Ssh, "Step kind LocalExec with target Ssh is not supported."},
        {DeployStepKind::RemoteExec, DeployStepTarget::Local,
         "Step kind RemoteExec with target Local is not supported."},
        {DeployStepKind::RemoteExec, DeployStepTarget::Ssh,
         "No SSH service attached. Connect to the host before running remote steps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = run(step_of(c.kind, c.target, "touch ran"));
        // Compares the whole result, so the message has to stand in both stderr and the error
        // message. The duration cannot be known beforehand and is copied from the result, then
        // bounded separately below.
        EXPECT_EQ(result, (executor::StepResult{.step_id = "build_1",
                                                .status = DeployStepStatus::Failed,
                                                .exit_code = std::nullopt,
                                                .stdout_text = "",
                                                .stderr_text = c.message,
                                                .error_message = c.message,
                                                .truncated = false,
                                                .duration_ms = result.duration_ms}));
        EXPECT_LT(result.duration_ms, 1000u);
    }
    // The command would have created this file in the project folder, so its absence together with
    // the lack of events shows that the local case was refused before anything started.
    EXPECT_FALSE(std::filesystem::exists(m_project.path() / "ran"));
    EXPECT_TRUE(m_sink->names().empty());

    // Here the pair is valid, but the shell cannot be started in a folder that does not exist. The
    // system's own reason, error 2, is passed on in the message.
    m_profile.settings.local_path = (m_project.path() / "missing").string();
    const auto result = run(local_step("true"));
    EXPECT_EQ(result.status, DeployStepStatus::Failed);
    EXPECT_EQ(result.error_message, "Could not start step: No such file or directory (os error 2)");
}

TEST_F(ExecutorTest, DurationIsTheStepsRunTime) {
    const auto result = run(local_step("sleep 0.3"));
    EXPECT_GE(result.duration_ms, 300u);
    // The upper bound is wide, so a slow machine passes while a duration in the wrong unit, such
    // as 300000 microseconds, fails.
    EXPECT_LT(result.duration_ms, 5000u);
}

TEST_F(ExecutorTest, NoOutputEventsWithoutAnEmitterOrARunId) {
    // Both are copies, so the fixture's context keeps its run id and its emitter. Either one
    // missing is enough to silence the events, yet the output is still kept in the result.
    executor::ExecutorContext without_run = m_context;
    without_run.run_id.reset();
    executor::ExecutorContext without_app = m_context;
    without_app.app.reset();
    for (const auto& context : {without_run, without_app}) {
        const auto result = run(local_step("echo hello; echo oops >&2"), context);
        EXPECT_EQ(result.status, DeployStepStatus::Success);
        EXPECT_EQ(result.stdout_text, "hello\n");
        EXPECT_EQ(result.stderr_text, "oops\n");
    }
    EXPECT_TRUE(m_sink->names().empty());
}

// There is no timer: a short line followed by silence goes out with the stream's end, while
// output arriving after the interval takes what is pending along at once.
TEST_F(ExecutorTest, BatchesGoOutWhenDataArrivesOrAtTheEnd) {
    // Taken before the shell starts, so the times measured below include its start and can only be
    // longer than the sleeps.
    const auto started = Clock::now();
    const auto result = run(local_step("echo first; sleep 0.4; echo second; sleep 1"));
    EXPECT_EQ(result.stdout_text, "first\nsecond\n");
    const auto outputs = m_sink->outputs();
    // One batch holds both lines: "first" came before the interval had passed and waited, and
    // "second", about 0.4 seconds later, took it along.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].text, "first\nsecond\n");
    EXPECT_GE(outputs[0].at - started, 350ms);
    // The stream ends after about 1.4 seconds, so a batch within the first second was sent by the
    // arrival of data and not by the end.
    EXPECT_LE(outputs[0].at - started, 1000ms);

    m_sink = std::make_shared<RecordingSink>();
    m_context.app = events::Emitter(m_sink);
    const auto quiet_started = Clock::now();
    (void)run(local_step("echo short; sleep 1"));
    const auto quiet = m_sink->outputs();
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].text, "short\n");
    // Nothing arrives after "short", so it waits for the end of the stream about one second later.
    // An earlier batch would mean that something other than data had sent it.
    EXPECT_GE(quiet[0].at - quiet_started, 900ms);
}

// Collects what a batcher sends, without a shell or a sink. The function it hands out points back
// to this object, so each test declares it before the batcher and lets it outlive it.
struct Emitted {
    std::vector<std::string> batches;
    executor::OutputEmitter emitter() {
        return [this](std::string_view stream, std::string_view text) {
            EXPECT_EQ(stream, "stdout");
            // The text is a view, so it is copied here rather than kept beyond the call.
            batches.emplace_back(text);
        };
    }
};

TEST(OutputBatcher, HoldsTheUnendedRestOfALine) {
    Emitted emitted;
    OutputBatcher batcher("stdout", emitted.emitter());
    // 3000 bytes are enough for a batch but fewer than the 8192 an unended line may reach, so the
    // text is held.
    batcher.feed(std::string(3000, 'a'));
    EXPECT_TRUE(emitted.batches.empty()) << "2048 bytes are pending, but no line has ended";
    // The line break frees the line before it, and "API_KEY" stays behind. If it went along, its
    // value would arrive in a later batch with no name next to it and could not be recognised as a
    // secret.
    batcher.feed("\nAPI_KEY");
    ASSERT_EQ(emitted.batches.size(), 1u);
    EXPECT_EQ(emitted.batches[0], std::string(3000, 'a') + "\n");
    batcher.feed("=abc123");
    // The end of the stream sends what is held even without a line break. Name and value are
    // together by then, so the mask applies.
    batcher.finish();
    ASSERT_EQ(emitted.batches.size(), 2u);
    EXPECT_EQ(emitted.batches[1], "API_KEY=[REDACTED]");
    EXPECT_EQ(batcher.kept_text(), std::string(3000, 'a') + "\nAPI_KEY=[REDACTED]");
}

TEST(OutputBatcher, ALongUnendedLineGoesOut) {
    Emitted emitted;
    OutputBatcher batcher("stdout", emitted.emitter());
    // Exactly 8192 bytes still wait, and the next byte sends them. The limit keeps a line that
    // never ends, such as a progress display, from being held until the stream closes.
    batcher.feed(std::string(8192, 'a'));
    EXPECT_TRUE(emitted.batches.empty());
    batcher.feed("b");
    ASSERT_EQ(emitted.batches.size(), 1u);
    EXPECT_EQ(emitted.batches[0], std::string(8192, 'a') + "b");

    // The part after the last line end also goes out once it is that long.
    batcher.feed("x\n" + std::string(8193, 'c'));
    ASSERT_EQ(emitted.batches.size(), 2u);
    EXPECT_EQ(emitted.batches[1], "x\n" + std::string(8193, 'c'));
}

// Each batch is decoded on its own; the kept copy as a whole.
TEST(OutputBatcher, CharacterSplitAcrossBatches) {
    Emitted emitted;
    OutputBatcher batcher("stdout", emitted.emitter());
    // More than 8192 bytes without a line end go out at once, here between the two bytes of one
    // character.
    batcher.feed(std::string(9000, 'a') + "\xC3");
    batcher.feed("\xA9\n");
    batcher.finish();
    ASSERT_EQ(emitted.batches.size(), 2u);
    // The lone first byte is not valid UTF-8 and becomes U+FFFD in this batch, as does the second
    // byte in the next one. The kept text is decoded after both have been joined, so there the
    // character is intact.
    EXPECT_EQ(emitted.batches[0], std::string(9000, 'a') + "\xEF\xBF\xBD");
    EXPECT_EQ(emitted.batches[1], "\xEF\xBF\xBD\n");
    EXPECT_EQ(batcher.kept_text(), std::string(9000, 'a') + "\xC3\xA9\n");
}

TEST(OutputBatcher, NothingPastTheCap) {
    Emitted emitted;
    // The cap of 12 counts bytes as they arrive, before masking. The first line takes 10, which
    // leaves 2 for "TO". The masked text that results is 19 bytes long, more than the cap itself.
    OutputBatcher batcher("stdout", emitted.emitter(), 12);
    batcher.feed("TOKEN=abc\n");
    batcher.feed("TOKEN=xyz\n");
    EXPECT_TRUE(batcher.truncated());
    // Once the cap has been passed, later input is dropped entirely, and finish() sends just what
    // was taken in before.
    batcher.feed("more\n");
    batcher.finish();
    EXPECT_EQ(emitted.batches, std::vector<std::string>{"TOKEN=[REDACTED]\nTO"});
    EXPECT_EQ(batcher.kept_text(), "TOKEN=[REDACTED]\nTO");
}

TEST(OutputBatcher, IntervalCountsFromTheLastBatch) {
    Emitted emitted;
    OutputBatcher batcher("stdout", emitted.emitter());
    batcher.feed("one\n");
    // No batch has been sent yet, but the first line still waits: the interval does not count as
    // passed at the start.
    EXPECT_TRUE(emitted.batches.empty());
    std::this_thread::sleep_for(200ms);
    batcher.feed("two\n");
    ASSERT_EQ(emitted.batches.size(), 1u);
    EXPECT_EQ(emitted.batches[0], "one\ntwo\n");
    batcher.feed("three\n");
    // The batch just sent starts the interval again, so a line fed right after it is held until
    // finish().
    EXPECT_EQ(emitted.batches.size(), 1u);
    batcher.finish();
    EXPECT_EQ(emitted.batches.back(), "three\n");
}

} // namespace
