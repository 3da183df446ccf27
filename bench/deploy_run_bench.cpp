// deploy_run_bench: a deploy run through harbrek-driver against the same work done by hand. An rsync
// deploy of 20,000 small files against `rsync -a -z` of the same tree over the same sshd; a local
// build step printing 2,000,000 lines against `sh -c '<same>' > /dev/null`. Run by hand (as root,
// like the tests); prints the times and their ratios.
#include <pwd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/ssh_agent.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;
using test_support::TestSshd;
namespace fs = std::filesystem;

constexpr int file_count = 20000;
// Both the deploy profile and the plain shell run this same text. The result line spells out
// 2,000,000 by itself, so change the two together.
constexpr const char* chatty_build = "seq 1 2000000";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A remote folder in the test user's home, owned by that user; removed at the end.
class RemoteFolder {
public:
    RemoteFolder() {
        const passwd* user = ::getpwnam(TestSshd::user);
        std::random_device random;
        m_path = fs::path(user ? user->pw_dir : "/tmp") / ("bench-" + std::to_string(random()));
        fs::create_directories(m_path);
        // The folder was created by the user running the bench; the login user must own it to
        // write there over ssh. The colon with nothing after it also sets that user's login group.
        test_support::run_program({"chown", std::string(TestSshd::user) + ":", m_path.string()});
    }
    ~RemoteFolder() {
        std::error_code ignored;
        // With an error_code a failed removal is dropped instead of thrown, which matters in a
        // destructor that may run while another exception unwinds.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// harbrek-driver with its own data folder; requests answered in order, events kept.
class Driver {
public:
    explicit Driver(const fs::path& data)
        : m_child(test_support::ChildOptions{{HARBREK_DRIVER_BINARY},
                                             {{"XDG_DATA_HOME", data.string()}, {"HOME", data.string()}},
                                             {"HARBREK_LOG"}}) {
        // No request is written until the driver logs that its database is ready, for which it
        // gets 20 seconds.
        if (!m_child.wait_stderr_containing("local database initialized", 20s))
            throw std::runtime_error("harbrek-driver did not start");
    }
    ~Driver() {
        m_child.write_line(R"({"cmd":"__exit"})");
        (void)m_child.wait_exit(15s);
    }

    // Writes one request, then reads until the line with the same id comes, passing over other
    // lines. An answer without "ok" is thrown with its full text.
    json::Value ok(const std::string& command, const json::Value& args) {
        const int id = ++m_last_id;
        m_child.write_line(json::write(json::Value{{"id", id}, {"cmd", command}, {"args", args}}));
        for (;;) {
            // The limit applies to each line, not to the whole wait: events that keep coming start
            // the 120 seconds anew.
            auto line = next(120s);
            if (!line)
                throw std::runtime_error("no answer to " + command);
            if (line->contains("id") && (*line)["id"] == id) {
                if (!line->contains("ok"))
                    throw std::runtime_error(command + ": " + json::write(*line));
                return (*line)["ok"];
            }
        }
    }

    // Waits for the run's final update.
    void wait_finished(const std::string& run_id) {
        for (;;) {
            auto line = next(600s);
            if (!line)
                throw std::runtime_error("the run did not finish");
            // Step index -1 stands for the run as a whole, so updates of single steps do not end
            // the wait. Any outcome other than "running" does, failure included; run_profile then
            // checks which it was.
            if (line->value("event", "") == "deploy:run:update" && (*line)["payload"]["runId"] == run_id &&
                (*line)["payload"]["step"]["stepIndex"] == -1 && (*line)["payload"]["outcome"] != "running")
                return;
        }
    }

private:
    std::optional<json::Value> next(std::chrono::seconds timeout) {
        for (;;) {
            auto text = m_child.next_stdout_line(timeout);
            if (!text)
                return std::nullopt;
            auto parsed = json::parse(*text);
            // Output that is not JSON is skipped, and the next line gets the full timeout again.
            if (!parsed)
                continue;
            // Answered here because the caller is blocked in this read, for example in
            // ok("ssh_connect"), and could not send the acceptance itself. The text id "accept"
            // cannot equal one of the numeric ids, so ok() passes over its answer. The event
            // itself is still returned to the caller.
            if (parsed->value("event", "") == "ssh:host-key")
                m_child.write_line(json::write(json::Value{{"id", "accept"},
                                                           {"cmd", "ssh_accept_host_key"},
                                                           {"args", {{"sessionId", (*parsed)["payload"]["sessionId"]}}}}));
            return *parsed;
        }
    }

    ChildProcess m_child;
    int m_last_id = 0;
};

// A finished run, read back: its duration from start to final update is measured by the caller.
json::Value run_profile(Driver& driver, const std::string& profile) {
    const std::string run_id = driver.ok("deploy_run_start", {{"args", {{"profileId", profile}}}})["id"];
    driver.wait_finished(run_id);
    // Read after the final update, so that the step statuses and durations are those of the ended
    // run.
    auto run = driver.ok("deploy_run_get", {{"runId", run_id}});
    // A run that broke off early would give a misleadingly short time, so it stops the bench with
    // the summary, status and error text of its steps.
    if (run["outcome"] != "success") {
        std::string steps;
        for (const auto& step : run["steps"])
            steps += "\n  " + step.value("summary", "") + ": " + step.value("status", "") +
                     (step["errorMessage"].is_string() ? " (" + step["errorMessage"].get<std::string>() + ")" : "");
        throw std::runtime_error("the run failed:" + steps);
    }
    return run;
}

int bench() {
    test_support::shared_secret_service();
    TestSshd sshd;
    // The rsync by hand names no key and BatchMode forbids prompts, so its login relies on this
    // agent offering the client key.
    test_support::TestSshAgent agent(sshd.client_key_path());
    test_support::TempDir dir;
    // Two targets, so that both transfers begin with an empty folder; in a shared one the second
    // rsync would find the files already there.
    RemoteFolder through_app;
    RemoteFolder by_hand;

    const fs::path project = dir.path() / "project";
    for (int i = 0; i < file_count; ++i) {
        // Spreads the files over 40 folders of 500: file 1234 becomes d2/f1234.txt.
        const fs::path file = project / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i) + ".txt");
        fs::create_directories(file.parent_path());
        // The number makes each file's content different. File 1234 holds 111 bytes, and the
        // temporary stream is closed at the end of the statement, so the data is written out
        // before any transfer.
        std::ofstream(file) << "file " << i << " " << std::string(100, 'x') << "\n";
    }

    // Declared after the server, the agent and the folders, so the driver is told to exit while
    // they still exist.
    Driver driver(dir.path() / "data");
    const std::string key = driver.ok("keys_import", {{"input",
                                                       {{"name", "bench key"},
                                                        {"privateKey", test_support::read_file(sshd.client_key_path())}}}})["id"];
    const std::string host = driver.ok("hosts_create", {{"input",
                                                         {{"label", "bench"},
                                                          {"address", "127.0.0.1"},
                                                          {"port", sshd.port()},
                                                          {"username", TestSshd::user},
                                                          {"authMethod", "key"},
                                                          {"keyId", key}}}})["id"];
    json::Value request{{"hostId", host},       {"hostLabel", "bench"},        {"address", "127.0.0.1"},
                        {"port", sshd.port()},  {"username", TestSshd::user}, {"authMethod", "password"},
                        {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
    // The session is opened just to be closed again: a host key question it raises is accepted in
    // next() before any timing starts.
    const std::string session = driver.ok("ssh_connect", {{"request", request}})["id"];
    driver.ok("ssh_disconnect", {{"sessionId", session}});
    auto profile = [&](const std::string& name, const fs::path& remote, json::Value extra) {
        json::Value input{{"name", name},          {"hostId", host},          {"localPath", project.string()},
                          {"remotePath", remote.string()}, {"environment", "production"}, {"branch", "main"},
                          {"syncStrategy", "rsync"}, {"releaseStrategy", "direct"}};
        // Keys in extra replace those above or add to them; an empty object leaves the plain rsync
        // profile.
        input.update(extra);
        return driver.ok("deploy_profiles_create", {{"input", input}})["id"].get<std::string>();
    };

    // 1. The transfer.
    const auto sync_profile = profile("sync", through_app.path(), json::Value::object());
    // Started after the profile is created, so that request is not timed. The span covers starting
    // the run, waiting for it and reading it back.
    auto start = Clock::now();
    const auto synced = run_profile(driver, sync_profile);
    const double app_sync = seconds_since(start);

    start = Clock::now();
    // The slash after the source copies the folder's contents rather than the folder itself. The
    // host key options keep ssh from stopping at an unknown host and from writing to the user's
    // known hosts file.
    const auto hand = test_support::run_program(
        {"rsync", "-a", "-z", "-e",
         "ssh -p " + std::to_string(sshd.port()) +
             " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null",
         "--", project.string() + "/", std::string(TestSshd::user) + "@127.0.0.1:" + by_hand.path().string() + "/"});
    const double hand_sync = seconds_since(start);
    if (hand.status != 0)
        throw std::runtime_error("rsync by hand failed: " + hand.err);
    // Without a build, the sync is the first step. Durations come in milliseconds: 1500 becomes
    // 1.5 s.
    const double sync_step = synced["steps"][0]["durationMs"].get<double>() / 1000.0;
    std::printf("rsync of %d files: deploy run %.2f s (its sync step %.2f s), rsync by hand %.2f s, ratio %.2f\n",
                file_count, app_sync, sync_step, hand_sync, app_sync / hand_sync);

    // 2. A chatty build: the step's own duration against the shell writing to /dev/null.
    const auto build_profile =
        profile("build", through_app.path(), {{"buildLocal", true}, {"buildCommand", chatty_build}, {"artifactPath", "."}});
    const auto run = run_profile(driver, build_profile);
    // With a local build the first step is the build, not the sync. The whole run's time would
    // also count the steps after it.
    const double app_build = run["steps"][0]["durationMs"].get<double>() / 1000.0;
    start = Clock::now();
    // The redirect is inside the shell command, so the lines never reach run_program and
    // collecting them is not timed.
    test_support::run_program({"sh", "-c", std::string(chatty_build) + " > /dev/null"});
    const double hand_build = seconds_since(start);
    std::printf("build printing 2,000,000 lines: build step %.2f s, sh -c into /dev/null %.2f s, ratio %.2f\n",
                app_build, hand_build, app_build / hand_build);
    return 0;
}

} // namespace

int main() {
    // Catching here makes sure the stack unwinds on an error, so the driver is asked to exit and
    // the remote folders are removed.
    try {
        return bench();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "deploy_run_bench: %s\n", error.what());
        return 1;
    }
}
