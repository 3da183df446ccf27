// DeployRunTest: deploy runs against a real sshd on loopback. The app's SSH service and deploy
// service with its runner over a fresh database, a saved key host whose key lives in the secret
// store, the server key accepted once through ssh_connect, an ssh-agent holding the same key for
// the system ssh of rsync and git, a project folder with one git commit and a remote folder in the
// test user's home.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deploy_run_order.h"
#include "json/json.h"
#include "ssh_session_fixture.h"
#include "support/secret_service.h"
#include "support/ssh_agent.h"
#include "support/temp_dir.h"

namespace test_support {

// Runs git in the folder as the test's author; its standard output without the last line feed.
std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

// Hands the tree to the test server's user, as files its deploys write into must be.
void give_to_test_user(const std::filesystem::path& path);

// The secret store's bus is started before the fixture's keyring service reaches for it.
struct SharedSecretBus {
    SecretServiceSession& secrets = shared_secret_service();
};

class DeployRunTest : private SharedSecretBus, public SshSessionTest {
protected:
    DeployRunTest();
    ~DeployRunTest() override;

    // The answer of a call that must succeed.
    json::Record ok(std::string name, json::Value args);

    // A profile on the key host over m_project and m_remote, rsync, direct; `fields` are laid over
    // that input. Its id.
    std::string create_profile(json::Value fields = json::Value::object());
    void update_profile(const std::string& id, json::Value fields);

    // deploy_run_start of the profile with the extra "args"; the run as answered.
    json::Record start_run(const std::string& profile_id, json::Value extra = json::Value::object());
    // Waits for the run's last update (placeholder step, outcome not "running") and answers the
    // run as deploy_run_get reads it then.
    json::Record finished_run(const std::string& run_id, std::chrono::seconds timeout = std::chrono::seconds(120));
    // Waits for the update that shows the step at this index "running".
    bool step_running(const std::string& run_id, int step_index, std::chrono::seconds timeout = std::chrono::seconds(60));

    RunEvents run_events(const std::string& run_id) const;
    // All output text of one step and stream, in order.
    std::string output_of(const std::string& run_id, const std::string& step_id, const std::string& stream) const;

    // Connects a terminal session of the key host (its server key is known by now), which remote
    // steps run on; the session id.
    std::string open_session();

    // Turns the deploy switch in the settings row.
    void set_deploy_enabled(bool enabled);

    // The project's folder in a temp dir, and the remote folder in the test user's home (removed
    // with the fixture).
    TempDir m_dir;
    std::filesystem::path m_project;
    std::filesystem::path m_remote;
    std::string m_key_id;
    std::string m_host_id;
    std::unique_ptr<TestSshAgent> m_agent;
};

} // namespace test_support
