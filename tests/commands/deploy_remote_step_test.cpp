// A deploy run's remote step on a real sshd, through the host's terminal session: its result,
// its live output and the masking of both.
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"
#include "services/deploy/executor.h"
#include "ssh_session_fixture.h"

namespace {

using namespace services::deploy;
using model::DeployStepStatus;

class DeployRemoteStepTest : public test_support::SshSessionTest {
protected:
    executor::StepResult run_remote(std::string command) {
        executor::ExecutorContext context;
        context.app = m_app.events;
        context.host_id = "host_1";
        context.run_id = "run_1";
        context.ssh = m_app.state.find<services::ssh::service::SshService>();
        model::DeployStep step{.id = "restart_1",
                               .kind = model::DeployStepKind::RemoteExec,
                               .target = model::DeployStepTarget::Ssh,
                               .summary = "Restart",
                               .command = std::move(command),
                               .preview = {},
                               .risk = model::DeployStepRisk::Execute};
        model::DeployProfile profile;
        profile.settings.host_id = "host_1";
        return runtime::block_on(executor::execute_step(std::move(step), std::move(context), std::move(profile),
                                                        storage::models::Host{}));
    }

    // The texts of the step's output events of one stream, joined.
    std::string streamed(std::string_view stream) const {
        std::string text;
        for (const auto& event : m_events.all()) {
            if (event.name != "deploy:run:output" || event.payload["stream"] != stream)
                continue;
            EXPECT_EQ(event.payload["runId"], "run_1");
            EXPECT_EQ(event.payload["stepId"], "restart_1");
            text += event.payload["text"].get<std::string>();
        }
        return text;
    }
};

TEST_F(DeployRemoteStepTest, RunsOnTheHostsSessionWithLiveOutput) {
    ASSERT_FALSE(connect().empty());
    const auto result = run_remote("echo hello; echo oops >&2; exit 3");
    EXPECT_EQ(result.step_id, "restart_1");
    EXPECT_EQ(result.status, DeployStepStatus::Failed);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.stdout_text, "hello\n");
    EXPECT_EQ(result.stderr_text, "oops\n");
    EXPECT_EQ(result.error_message, std::nullopt);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(streamed("stdout"), "hello\n");
    EXPECT_EQ(streamed("stderr"), "oops\n");
}

// The session passes output on in time-based batches; a secret split across two of them still
// reaches the page masked.
TEST_F(DeployRemoteStepTest, MasksSecretsSplitAcrossTheSessionsBatches) {
    ASSERT_FALSE(connect().empty());
    const auto result =
        run_remote("echo API_KEY=abc123; sleep 0.3; printf 'TOKEN'; sleep 0.4; printf ' = xyz\\n'; printf '\\377\\n'");
    EXPECT_EQ(result.status, DeployStepStatus::Success);
    EXPECT_EQ(result.exit_code, 0);
    const std::string expected = "API_KEY=[REDACTED]\nTOKEN = [REDACTED]\n\xEF\xBF\xBD\n";
    EXPECT_EQ(result.stdout_text, expected);
    EXPECT_EQ(streamed("stdout"), expected);
    for (const auto& event : m_events.all()) {
        EXPECT_EQ(event.text.find("abc123"), std::string::npos) << event.text;
        EXPECT_EQ(event.text.find("xyz"), std::string::npos) << event.text;
    }
}

TEST_F(DeployRemoteStepTest, NeedsAConnectedSession) {
    const auto result = run_remote("echo hello");
    EXPECT_EQ(result.status, DeployStepStatus::Failed);
    EXPECT_EQ(result.error_message, "Active SSH session for host was not found.");
    EXPECT_EQ(result.stderr_text, "Active SSH session for host was not found.");
    EXPECT_EQ(streamed("stdout"), "");
}

} // namespace
