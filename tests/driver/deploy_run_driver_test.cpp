// Deploy runs through harbrek-driver with a real sshd: the events of a successful atomic deploy in
// the order the page receives them, and a run cut off by the program's death, which the next
// start-up marks failed.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/deploy_run_order.h"
#include "driver_calls.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/secret_service.h"
#include "support/ssh_agent.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestSshd;

// Gives each test a committed git project, a remote folder owned by the ssh user and a data folder
// of its own. A test calls start_driver first, then prepare_profile, then starts a run; events
// that arrive while answers are awaited gather in m_events.
class DeployRunDriverTest : public ::testing::Test {
protected:
    // The members are already built here, so m_project has its path. The checks are EXPECT because
    // ASSERT returns from its function, which a constructor does not allow. The identity passed
    // with -c lets git commit without a configured user.
    DeployRunDriverTest() {
        std::filesystem::create_directories(m_project);
        std::ofstream(m_project / "index.html") << "<h1>deployed</h1>\n";
        std::ofstream(m_project / ".env") << "API_KEY=abc123\n";
        for (const auto& argv : std::vector<std::vector<std::string>>{
                 {"git", "-C", m_project.string(), "init", "-q", "-b", "main"},
                 {"git", "-C", m_project.string(), "add", "-A"},
                 {"git", "-C", m_project.string(), "-c", "user.name=Deploy Test", "-c",
                  "user.email=deploy@test.invalid", "commit", "-q", "-m", "first"}})
            EXPECT_EQ(test_support::run_program(argv).status, 0);
        const passwd* user = ::getpwnam(TestSshd::user);
        std::random_device random;
        // The random suffix keeps the folders of separate tests and runs apart. Without a passwd
        // entry for the user the folder goes under /tmp.
        m_remote = std::filesystem::path(user ? user->pw_dir : "/tmp") / ("deploy-" + std::to_string(random()));
        std::filesystem::create_directories(m_remote);
        // The deploy logs in as this user and has to write here. The colon with no group after it
        // also hands the folder to the user's login group.
        EXPECT_EQ(test_support::run_program({"chown", "-R", std::string(TestSshd::user) + ":", m_remote.string()}).status,
                  0);
    }

    ~DeployRunDriverTest() override {
        // The error_code overload does not throw, which matters in a destructor; a folder that
        // cannot be removed is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_remote, ignored);
    }

    // The secret store's bus and the agent's socket reach the driver through the test's environment.
    void start_driver() {
        // A second call starts a new program on the same data folder, which is how a restart finds
        // the earlier run. The new process object is built before the old one is destroyed, so a
        // test that restarts must first have waited for the old program's exit.
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY},
            {{"XDG_DATA_HOME", m_dir.path().string()}, {"HOME", m_dir.path().string()}, {"NO_COLOR", "1"}},
            {"HARBREK_LOG"}});
        ASSERT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }

    // Reads one stdout line: an event is kept (a server key question is accepted), an answer returned.
    std::optional<json::Value> read_line(std::chrono::milliseconds timeout) {
        return driver_test_support::read_driver_line(*m_driver, m_events, timeout);
    }

    json::Value ok(const std::string& command, const json::Value& args) {
        // The ids keep rising across a restart of the program. An answer without "ok" fails the
        // test with its full text and yields a null value.
        const auto answer = driver_test_support::call_driver(*m_driver, ++m_last_id, command, args, m_events, 60s);
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << json::write(answer);
        return answer.value("ok", json::Value());
    }

    // Waits until an event matching the test has been printed.
    template <class Match>
    bool event_seen(Match match, std::chrono::seconds timeout) {
        return driver_test_support::wait_for_event(*m_driver, m_events, std::move(match), timeout, 200ms);
    }

    bool run_finished(const std::string& run_id) {
        return event_seen(
            [&](const std::string& name, const json::Value& payload) {
                // Step index -1 marks an update about the run as a whole rather than one of its
                // steps. An outcome other than "running" counts as finished, a failed one
                // included, so callers must still check how the run went.
                return name == "deploy:run:update" && payload["runId"] == run_id && payload["outcome"] != "running" &&
                       payload["step"]["stepIndex"] == -1;
            },
            120s);
    }

    // The saved key host, its server key accepted in a terminal tab (closed again unless remote
    // steps are to run on it), and a profile over the project and the remote folder with `fields`
    // laid over it; the profile id.
    std::string prepare_profile(json::Value fields, bool keep_session = false) {
        // The order is fixed by the ids: the host needs the key's id, and the profile needs the
        // host's. The key is the client key of the test sshd.
        const std::string key = ok("keys_import", {{"input",
                                                    {{"name", "deploy key"},
                                                     {"privateKey", test_support::read_file(m_sshd.client_key_path())}}}})
                                    .value("id", "");
        const std::string host = ok("hosts_create", {{"input",
                                                      {{"label", "deploy target"},
                                                       {"address", "127.0.0.1"},
                                                       {"port", m_sshd.port()},
                                                       {"username", TestSshd::user},
                                                       {"authMethod", "key"},
                                                       {"keyId", key}}}})
                                     .value("id", "");
        // This connection logs in with the password although the saved host names the key. Its
        // purpose here is the question about the server key, which is accepted while the answer is
        // read.
        json::Value request{{"hostId", host},       {"hostLabel", "deploy target"}, {"address", "127.0.0.1"},
                            {"port", m_sshd.port()}, {"username", TestSshd::user},    {"authMethod", "password"},
                            {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
        const std::string session = ok("ssh_connect", {{"request", request}}).value("id", "");
        if (!keep_session)
            ok("ssh_disconnect", {{"sessionId", session}});
        json::Value input{{"name", "site"},
                          {"hostId", host},
                          {"localPath", m_project.string()},
                          {"remotePath", m_remote.string()},
                          {"environment", "production"},
                          {"branch", "main"},
                          {"syncStrategy", "rsync"},
                          {"releaseStrategy", "direct"}};
        // Keys in fields replace the defaults and new ones are added: {"releaseStrategy":
        // "atomic"} takes the place of "direct", and a restartCommand joins the rest.
        input.update(fields);
        return ok("deploy_profiles_create", {{"input", input}}).value("id", "");
    }

    // The secret service is shared between tests, while the members below are made anew for each
    // one. Their order matters: m_agent reads the key path from m_sshd, and m_project is built
    // from m_dir. Destruction runs in reverse, so the program goes before its data folder and the
    // sshd.
    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    TestSshd m_sshd;
    test_support::TestSshAgent m_agent{m_sshd.client_key_path()};
    test_support::TempDir m_dir;
    std::filesystem::path m_project = m_dir.path() / "project";
    std::filesystem::path m_remote;
    std::unique_ptr<ChildProcess> m_driver;
    int m_last_id = 0;
    std::vector<json::Value> m_events;
};

TEST_F(DeployRunDriverTest, TheEventsOfAnAtomicDeployArriveInOrder) {
    // Serves the project folder, so the health check's /index.html is the page written by the
    // constructor.
    test_support::HttpServer peer(m_project);
    start_driver();
    const auto profile = prepare_profile(
        {{"releaseStrategy", "atomic"}, {"restartCommand", "echo restarted"}, {"healthCheckUrl", peer.url("/index.html")}},
        true);
    const auto run = ok("deploy_run_start", {{"args", {{"profileId", profile}}}});
    const std::string run_id = run.value("id", "");
    ASSERT_TRUE(run_finished(run_id));

    test_support::RunEvents events;
    // m_events also holds events from connecting and from other work. Those without a runId read
    // as an empty string and drop out.
    for (const auto& event : m_events)
        if (event["payload"].value("runId", "") == run_id)
            events.emplace_back(event["event"].get<std::string>(), event["payload"]);
    std::vector<std::string> ids;
    std::string restart_id;
    // The answer to deploy_run_start already lists the planned steps, and their ids in this order
    // are what the events are held against. The restart step is recognised by the start of its
    // summary.
    for (const auto& step : run["steps"]) {
        ids.push_back(step["id"]);
        if (step["summary"].get<std::string>().starts_with("Restart service"))
            restart_id = step["id"];
    }
    // An empty text means the order held; otherwise the comparison prints what the helper
    // returned.
    EXPECT_EQ(test_support::successful_run_order(events, ids), "");
    bool restarted = false;
    // The output must belong to the restart step itself, so the same word printed by another step
    // does not count.
    for (const auto& [name, payload] : events)
        restarted = restarted || (name == "deploy:run:output" && payload["stepId"] == restart_id &&
                                  payload["text"].get<std::string>().find("restarted") != std::string::npos);
    EXPECT_TRUE(restarted);
    m_driver->write_line(R"({"cmd":"__exit"})");
    // An empty optional, for a program that has not exited in time, is unequal to 0 and fails the
    // check as well.
    EXPECT_EQ(m_driver->wait_exit(15s), 0);
}

TEST_F(DeployRunDriverTest, ARunCutOffByTheProgramsDeathIsFailedAtTheNextStart) {
    start_driver();
    // The build's shell leads its own process group and notes its id, so the test can end what the
    // killed program left behind.
    const auto pid_file = m_dir.path() / "build.pid";
    // $$ is the shell's own process id, which is also its group id. The sleep keeps the step
    // running well past the moment the program is killed.
    const auto profile =
        prepare_profile({{"buildLocal", true}, {"buildCommand", "echo $$ > '" + pid_file.string() + "'; sleep 30"}});
    const std::string run_id = ok("deploy_run_start", {{"args", {{"profileId", profile}}}}).value("id", "");
    ASSERT_TRUE(event_seen(
        [&](const std::string& name, const json::Value& payload) {
            return name == "deploy:run:update" && payload["runId"] == run_id && payload["step"]["stepIndex"] == 0 &&
                   payload["step"]["status"] == "running";
        },
        30s));
    // The step is reported as running before its shell has necessarily written the file. The
    // newline that echo puts last shows the number is complete, so 1234 cannot be read as 12.
    const auto noted = std::chrono::steady_clock::now() + 10s;
    while (test_support::read_file(pid_file).find('\n') == std::string::npos && std::chrono::steady_clock::now() < noted)
        std::this_thread::sleep_for(20ms);
    // SIGKILL cannot be caught, so the program has no chance to record an end for the run, and the
    // database still shows it as running.
    m_driver->send_signal(SIGKILL);
    ASSERT_TRUE(m_driver->wait_exit(10s).has_value());
    const auto build_group = std::stoi(test_support::read_file(pid_file));
    // The id is negated to signal the whole group. With 1 that would address every process the
    // test may signal, and with 0 the test's own group.
    ASSERT_GT(build_group, 1);
    ::kill(-build_group, SIGKILL);

    // Same data folder, new process: the run is looked up by the id the killed program gave it.
    start_driver();
    EXPECT_TRUE(m_driver->wait_stderr_containing("reconciled interrupted deploy runs", 10s));
    const auto run = ok("deploy_run_get", {{"runId", run_id}});
    EXPECT_EQ(run["outcome"], "failed");
    EXPECT_TRUE(run["finishedAt"].is_number()) << json::write(run);
    // ASSERT, because the checks after it index the first step, the one that was running at the
    // kill.
    ASSERT_FALSE(run["steps"].empty());
    EXPECT_EQ(run["steps"][0]["status"], "failed");
    EXPECT_EQ(run["steps"][0]["errorMessage"], "The program ended while this step was running.");
    m_driver->write_line(R"({"cmd":"__exit"})");
    EXPECT_EQ(m_driver->wait_exit(15s), 0);
}

} // namespace
