#include "deploy_run_fixture.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "process/run.h"
#include "services/deploy/runner.h"
#include "services/deploy/service.h"
#include "support/files.h"

namespace test_support {

namespace {

json::Value step_of(const json::Value& payload) { return payload.value("step", json::Value::object()); }

} // namespace

std::string git_in(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"git", "-c", "user.name=Deploy Test", "-c", "user.email=deploy@test.invalid"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = process::run_blocking({.argv = std::move(argv), .working_directory = folder});
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message);
    std::string out = ran ? ran->out : std::string();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void give_to_test_user(const std::filesystem::path& path) {
    EXPECT_EQ(run_program({"chown", "-R", std::string(TestSshd::user) + ":", path.string()}).status, 0);
}

DeployRunTest::DeployRunTest() {
    // The deploy service with its runner, as the setup hook builds them.
    auto ssh = m_app.state.find<services::ssh::service::SshService>();
    auto deploy = std::make_shared<services::deploy::profiles::DeployService>(m_db.pool());
    deploy->attach_ssh(ssh);
    auto runner = std::make_shared<services::deploy::runner::DeployRunner>(m_db.pool());
    runner->attach_ssh(ssh);
    deploy->attach_runner(runner);
    m_app.state.add(deploy);

    m_agent = std::make_unique<TestSshAgent>(m_sshd.client_key_path());
    m_key_id = ok("keys_import", {{"input", {{"name", "deploy key"}, {"privateKey", read_file(m_sshd.client_key_path())}}}})
                   ["id"]
                       .get<std::string>();
    m_host_id = ok("hosts_create", {{"input",
                                     {{"label", "deploy target"},
                                      {"address", "127.0.0.1"},
                                      {"port", m_sshd.port()},
                                      {"username", TestSshd::user},
                                      {"authMethod", "key"},
                                      {"keyId", m_key_id}}}})["id"]
                    .get<std::string>();
    // The server key is reviewed once in a terminal tab; that session is closed again.
    const auto session = connect({{"hostId", m_host_id}});
    EXPECT_TRUE(call("ssh_disconnect", {{"sessionId", session}}).ok);
    EXPECT_TRUE(status_reached(session, "disconnected", "user"));

    m_project = m_dir.path() / "project";
    std::filesystem::create_directories(m_project);
    std::ofstream(m_project / "index.html") << "<h1>deployed</h1>\n";
    std::ofstream(m_project / ".env") << "API_KEY=abc123\n";
    std::ofstream(m_project / "x.pem") << "-----BEGIN PRIVATE KEY-----\n";
    git_in(m_project, {"init", "-q", "-b", "main"});
    git_in(m_project, {"add", "-A"});
    git_in(m_project, {"commit", "-q", "-m", "first"});

    const passwd* user = ::getpwnam(TestSshd::user);
    std::random_device random;
    m_remote = std::filesystem::path(user ? user->pw_dir : "/tmp") / ("deploy-" + std::to_string(random()));
    std::filesystem::create_directories(m_remote);
    give_to_test_user(m_remote);
}

DeployRunTest::~DeployRunTest() {
    std::error_code ignored;
    std::filesystem::remove_all(m_remote, ignored);
}

json::Record DeployRunTest::ok(std::string name, json::Value args) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << json::write(reply.value);
    return reply.value;
}

std::string DeployRunTest::create_profile(json::Value fields) {
    json::Value input{{"name", "site"},           {"hostId", m_host_id},          {"localPath", m_project.string()},
                      {"remotePath", m_remote.string()}, {"environment", "production"}, {"branch", "main"},
                      {"syncStrategy", "rsync"},   {"releaseStrategy", "direct"}};
    input.update(fields);
    auto created = ok("deploy_profiles_create", {{"input", input}});
    return created.value("id", "");
}

void DeployRunTest::update_profile(const std::string& id, json::Value fields) {
    auto input = ok("deploy_profiles_get", {{"id", id}});
    json::Value changed{{"name", input["name"]},
                        {"hostId", input["hostId"]},
                        {"localPath", input["localPath"]},
                        {"remotePath", input["remotePath"]},
                        {"environment", input["environment"]},
                        {"branch", input["branch"]},
                        {"syncStrategy", input["syncStrategy"]},
                        {"releaseStrategy", input["releaseStrategy"]}};
    for (const char* key : {"buildCommand", "buildLocal", "restartCommand", "healthCheckUrl", "remoteBuildCommand",
                            "bareRepoUrl", "hookInstallPath", "excludePatterns"})
        if (!input[key].is_null())
            changed[key] = input[key];
    changed.update(fields);
    ok("deploy_profiles_update", {{"id", id}, {"input", changed}});
}

json::Record DeployRunTest::start_run(const std::string& profile_id, json::Value extra) {
    json::Value args{{"profileId", profile_id}};
    args.update(extra);
    return ok("deploy_run_start", {{"args", args}});
}

json::Record DeployRunTest::finished_run(const std::string& run_id, std::chrono::seconds timeout) {
    auto last = m_events.wait_for(
        [&](const Event& e) {
            return e.name == "deploy:run:update" && e.payload["runId"] == run_id &&
                   e.payload["outcome"] != "running" && step_of(e.payload)["stepIndex"] == -1;
        },
        timeout);
    EXPECT_TRUE(last.has_value()) << "run " << run_id << " did not finish";
    return ok("deploy_run_get", {{"runId", run_id}});
}

bool DeployRunTest::step_running(const std::string& run_id, int step_index, std::chrono::seconds timeout) {
    return m_events
        .wait_for(
            [&](const Event& e) {
                return e.name == "deploy:run:update" && e.payload["runId"] == run_id &&
                       step_of(e.payload)["stepIndex"] == step_index && step_of(e.payload)["status"] == "running";
            },
            timeout)
        .has_value();
}

RunEvents DeployRunTest::run_events(const std::string& run_id) const {
    RunEvents out;
    for (const auto& event : m_events.all())
        if (event.name.starts_with("deploy:run:") && event.payload.value("runId", "") == run_id)
            out.emplace_back(event.name, event.payload);
    return out;
}

std::string DeployRunTest::output_of(const std::string& run_id, const std::string& step_id,
                                     const std::string& stream) const {
    std::string text;
    for (const auto& [name, payload] : run_events(run_id))
        if (name == "deploy:run:output" && payload["stepId"] == step_id && payload["stream"] == stream)
            text += payload["text"].get<std::string>();
    return text;
}

std::string DeployRunTest::open_session() {
    return connect({{"hostId", m_host_id}});
}

void DeployRunTest::set_deploy_enabled(bool enabled) {
    ok("settings_get", json::Value::object());
    m_db.execute(std::string("UPDATE settings SET config = json_set(config, '$.deployEnabled', json('") +
                 (enabled ? "true" : "false") + "')) WHERE id = 'default'");
}

} // namespace test_support
