// The pieces of a supervised agent run that need no agent: the output rule of each runtime, the
// private folder, the adapter refusal and the stop handle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "services/ai/agents/agent_process.h"
#include "services/ai/agents/agent_run.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace agent_run = services::ai::agent_run;
using namespace std::chrono_literals;

// The same shape is tried under a wrong id as well: the agent_message line that gives "Hello" for
// codex gives nothing for claude, and a cursor_agent line gives nothing for cursor. A field of the
// wrong type, such as an item that is a string or a text of 5, has to end as no text and not as an
// error.
TEST(AgentOutputRules, EachRuntimeTakesTextOnlyFromItsOwnMessageLines) {
    const struct {
        std::string runtime_id;
        std::string line;
        // No value means the line is not a text message of that runtime. An empty string means it
        // is one without any text, as for the cursor_agent row whose message object is empty. In
        // the "ab" row the image part and the numeric text are passed over and the other two parts
        // are joined. That runtime also needs the timestamp_ms key, for which null is enough, and
        // a model_call_id rules the line out.
        std::optional<std::string> text;
    } cases[] = {
        {"codex", R"({"type":"item.completed","item":{"type":"agent_message","text":"Hello"}})", "Hello"},
        {"codex", R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})", std::nullopt},
        {"codex", R"({"type":"item.started","item":{"type":"agent_message","text":"early"}})", std::nullopt},
        {"codex", R"({"type":"item.completed","item":"x"})", std::nullopt},
        {"codex", R"({"type":"item.completed","item":{"type":"agent_message","text":5}})", std::nullopt},
        {"codex", R"([{"type":"item.completed"}])", std::nullopt},
        {"codex", "Hello", std::nullopt},
        {"claude", R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})", "Hel"},
        {"claude", R"({"type":"stream_event","event":{"delta":{"type":"input_json_delta"}}})", std::nullopt},
        {"claude", R"({"type":"stream_event","event":"delta"})", std::nullopt},
        {"claude", R"({"type":"item.completed","item":{"type":"agent_message","text":"Hello"}})", std::nullopt},
        {"cursor_agent",
         R"({"type":"assistant","timestamp_ms":1,"message":{"content":[{"text":"a"},{"image":1},{"text":7},{"text":"b"}]}})",
         "ab"},
        {"cursor_agent", R"({"type":"assistant","timestamp_ms":null,"message":{}})", ""},
        {"cursor_agent", R"({"type":"assistant","message":{"content":[{"text":"a"}]}})", std::nullopt},
        {"cursor_agent",
         R"({"type":"assistant","timestamp_ms":1,"model_call_id":"m","message":{"content":[{"text":"a"}]}})",
         std::nullopt},
        {"cursor", R"({"type":"assistant","timestamp_ms":1,"message":{"content":[{"text":"a"}]}})", std::nullopt},
        // A line that breaks off or repeats a key is no JSON line at all.
        {"codex", R"({"type":"item.completed","item":{"type":"agent_message","text":"Hel)", std::nullopt},
        {"codex", R"({"type":"item.completed","type":"item.completed","item":{"type":"agent_message","text":"x"}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime_id + " " + c.line);
        EXPECT_EQ(agent_run::extract_agent_text(c.runtime_id, c.line), c.text);
    }
}

class AgentWorkspaceTest : public ::testing::Test {
protected:
    // The mask belongs to the whole process, so the destructor has to put it back. It is set in
    // the constructor's body, after the members are built, because a temporary folder made under
    // it would lack the owner's write bit: 0700 without 0277 leaves 0500.
    AgentWorkspaceTest() { m_old_mask = ::umask(0277); }
    ~AgentWorkspaceTest() override { ::umask(m_old_mask); }

    // The expected path lies in the test's own folder because TMPDIR points there while the
    // fixture lives.
    std::filesystem::path folder(const std::string& name) const { return m_tmp.path() / ("harbrek-agent-run-" + name); }

    test_support::TempDir m_tmp;
    // Has to stay below m_tmp: members are built in the order of declaration, and this one reads
    // the folder's path.
    test_support::ScopedEnv m_tmp_env{"TMPDIR", m_tmp.path().string()};
    mode_t m_old_mask = 0;
};

// Spaces, slashes, dots and underscores are dropped, while the hyphen stays. The long id shows
// that dropping comes before cutting to 96 characters: 50 a's and 46 b's remain. Cutting first
// would spend one place on the underscore and leave 45 b's.
TEST_F(AgentWorkspaceTest, TheFolderIsNamedAfterTheRunIdsSafeCharactersAndPrivate) {
    const struct {
        std::string run_id;
        std::string name;
    } cases[] = {
        {"run 7/../x", "run7x"},
        {"Run-1_a", "Run-1a"},
        {std::string(50, 'a') + "_" + std::string(50, 'b'), std::string(50, 'a') + std::string(46, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run_id);
        auto made = agent_run::isolated_workspace(c.run_id);
        ASSERT_TRUE(made.has_value()) << made.error().message;
        EXPECT_EQ(*made, folder(c.name));
        struct stat info {};
        ASSERT_EQ(::stat(made->c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Made private although the umask takes the owner's write bit away.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

TEST_F(AgentWorkspaceTest, AFolderThatCannotBeMadeFreshIsRefused) {
    auto first = agent_run::isolated_workspace("r1");
    ASSERT_TRUE(first.has_value());
    // The file marks the folder as used, so the last look at it shows that a refused call neither
    // empties nor replaces what is there.
    test_support::write_file(*first / "left", "by an earlier run");
    // An id that differs only in dropped characters names the same folder.
    for (const std::string run_id : {"r1", "r_1"}) {
        SCOPED_TRACE(run_id);
        EXPECT_EQ(agent_run::isolated_workspace(run_id).error(),
                  AppError::conflict("The isolated agent workspace already exists."));
    }
    EXPECT_EQ(test_support::read_file(*first / "left"), "by an earlier run");

    // Nothing is left of this id once its underscores are dropped, so it is refused as invalid and
    // does not end up as a folder with the bare prefix.
    EXPECT_EQ(agent_run::isolated_workspace("__").error(), AppError::validation("Run identifier is invalid."));
    // Overrides the fixture's TMPDIR for the rest of the test. The parent folder does not exist
    // and is not created along the way, so the system's own error text reaches the caller.
    test_support::ScopedEnv missing("TMPDIR", (m_tmp.path() / "missing").string());
    EXPECT_EQ(agent_run::isolated_workspace("r2").error(),
              AppError::setup("Could not create isolated agent workspace: No such file or directory (os error 2)"));
}

TEST(AgentAdapters, OnlyTheThreeCommandLineAgentsHaveOne) {
    // Only runtime_id changes between the cases below. The label stays "Codex CLI" throughout, so
    // the adapter is seen to be picked by the id alone.
    services::ai::agent_handoff::ApprovedAgentHandoff handoff{.id = "h",
                                                              .runtime_id = "codex",
                                                              .runtime_label = "Codex CLI",
                                                              .executable_path = "/opt/codex",
                                                              .task = "t",
                                                              .approved_context = "c",
                                                              .mode = "ask",
                                                              .host_tags = {},
                                                              .expires_at = 0};
    for (const std::string runtime_id : {"codex", "claude", "cursor_agent"}) {
        handoff.runtime_id = runtime_id;
        auto command = agent_run::adapter_command(handoff, "/tmp/w");
        ASSERT_TRUE(command.has_value()) << runtime_id;
        // Whatever the runtime, the program started is the path held in the handoff, not a name to
        // be looked up again.
        EXPECT_EQ(command->argv.front(), "/opt/codex");
        EXPECT_EQ(command->working_directory, "/tmp/w");
    }
    // The first two are ids that program discovery knows, yet they cannot be run under
    // supervision. The third shows that upper and lower case matter.
    for (const std::string runtime_id : {"cursor", "t3_code", "Codex"}) {
        handoff.runtime_id = runtime_id;
        EXPECT_EQ(agent_run::adapter_command(handoff, "/tmp/w").error(),
                  AppError::validation("The selected local agent has no supervised-run adapter."))
            << runtime_id;
    }
}

TEST(AgentRunControlTest, AStopIsSeenWhetherItComesBeforeOrDuringTheWait) {
    agent_run::AgentRunControl early;
    early.request_stop();
    EXPECT_TRUE(early.stop_requested());
    // Has to return at once, since the stop is already recorded. A control that only woke those
    // waiting at the time of the request would hang here.
    runtime::block_on(early.cancelled());

    agent_run::AgentRunControl later;
    // Declared after the control it refers to: the future of std::async waits for its thread when
    // destroyed, and that happens while the control still exists.
    auto waited = std::async(std::launch::async, [&] { runtime::block_on(later.cancelled()); });
    // Running into the timeout is the wanted result, as it shows that the wait really lasts until
    // a stop. The ten seconds further down are only an upper limit, and the call returns as soon
    // as the thread is done.
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    later.request_stop();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

} // namespace
