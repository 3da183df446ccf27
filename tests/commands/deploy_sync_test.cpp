// The SFTP sync of a deploy run through the app's SSH service: without a connected session it
// connects one for the saved host, the way a terminal tab would.
#include <filesystem>
#include <fstream>

#include "runtime/runtime.h"
#include "services/deploy/executor.h"
#include "ssh_session_fixture.h"
#include "storage/models/common.h"
#include "storage/repositories/known_hosts.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using services::deploy::executor::StepOutcome;
using services::deploy::model::DeployStepStatus;
using test_support::Event;
using test_support::TestSshd;

// Runs a deploy's SFTP sync step against a live test SSH server with no session open beforehand,
// then checks both the reported outcome and the files on the server side. The constructor trusts
// the server key and prepares a remote folder the login user can write to. A test then stores a
// host row, fills the local folder and calls sync, which blocks until the step has finished. The
// host row has to exist before that call, because sync passes on only the host's id and the
// database pool, not an address or credentials.
class DeploySftpSyncTest : public test_support::SshSessionTest {
protected:
    DeploySftpSyncTest() {
        // The server key the user accepted earlier.
        test_support::trust_server_key(m_db.pool(), m_sshd);
        // The login user reaches the site folder through this one, so others need the execute bit
        // here. Without it an upload by a user who does not own the folder would fail on the path.
        fs::permissions(m_server.path(), fs::perms(0755));
        m_remote = m_server.path() / "site";
        fs::create_directories(m_remote);
        // The folder belongs to the test process at first, so it is handed to the login user, who
        // writes the uploads. A failed chown is recorded as a test failure, but construction
        // carries on.
        EXPECT_EQ(test_support::run_program({"chown", TestSshd::user, m_remote.string()}).status, 0);
    }

    // An empty key_id is stored as SQL NULL, not as an empty text. The values are joined straight
    // into the statement, so an argument must not contain a single quote.
    void add_host(const std::string& id, const std::string& auth_method, const std::string& key_id) {
        m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, key_id, sort_order, "
                     "created_at, updated_at) VALUES ('" + id + "', 'Deploy target', '127.0.0.1', " +
                     std::to_string(m_sshd.port()) + ", '" + TestSshd::user + "', '" + auth_method + "', " +
                     (key_id.empty() ? std::string{"NULL"} : "'" + key_id + "'") + ", 0, 1, 1)");
    }

    StepOutcome sync(const std::string& host_id) {
        services::deploy::model::DeployProfile profile;
        profile.id = "p1";
        profile.settings.local_path = m_local.path().string();
        // The blanks around the path are deliberate: the expected success text names the bare
        // path, so the step has to trim before it uses it.
        profile.settings.remote_path = "  " + m_remote.string() + " ";
        profile.settings.sync_strategy = services::deploy::model::DeploySyncStrategy::Sftp;
        services::deploy::executor::ExecutorContext context{
            .app = m_app.events,
            .host_id = host_id,
            .ssh = m_app.state.find<services::ssh::service::SshService>(),
            .pool = m_db.pool()};
        storage::models::Host host;
        host.id = host_id;
        return runtime::block_on(services::deploy::executor::run_sync_step({}, context, profile, host));
    }

    test_support::TempDir m_local;
    test_support::TempDir m_server;
    fs::path m_remote;
};

TEST_F(DeploySftpSyncTest, KeyHostWithoutSessionConnectsOneAndUploads) {
    (void)test_support::shared_secret_service();
    // The app makes the key pair. Its public half must be authorized on the server, and its id
    // stored with the host, before sync tries to log in.
    auto key = call("keys_create", {{"input", {{"name", "deploy key"}}}});
    ASSERT_TRUE(key.ok) << json::write(key.value);
    m_sshd.authorize(key.value["publicKey"]);
    add_host("hk", "key", key.value["id"]);
    // The three files that count add up to 1000 + 150 + 50 = 1200 bytes. The .env file would make
    // it 4 files and 1210 bytes, so the success text alone shows whether it was skipped.
    test_support::write_file(m_local.path() / "index.html", std::string(1000, 'a'));
    test_support::write_file(m_local.path() / "css" / "site.css", std::string(150, 'b'));
    test_support::write_file(m_local.path() / "robots.txt", std::string(50, 'c'));
    test_support::write_file(m_local.path() / ".env", "TOKEN=xyz\n");

    const auto outcome = sync("hk");

    EXPECT_EQ(outcome, (StepOutcome{.status = DeployStepStatus::Success,
                                    .exit_code = 0,
                                    .stdout_text = "Uploaded 3 files (1200 bytes) to " + m_remote.string(),
                                    .stderr_text = {},
                                    .error_message = std::nullopt,
                                    .truncated = false}));
    EXPECT_TRUE(fs::exists(m_remote / "css" / "site.css"));
    EXPECT_FALSE(fs::exists(m_remote / ".env"));
    // The session is an ordinary one: announced to the page and still connected for the host.
    EXPECT_TRUE(m_events.wait_for([](const Event& e) {
        // The wait is 0ms because sync has already returned, so the event must have been recorded
        // by now.
        return e.name == "ssh:status" && e.payload["status"] == "connected";
    }, 0ms));
    const auto sessions = m_app.state.find<services::ssh::service::SshService>()->list();
    // Stops the test here when the list is empty, since the next lines index its first entry.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].host_id, "hk");
    EXPECT_EQ(sessions[0].status, services::ssh::model::SessionStatus::Connected);
}

// Nobody can type a password during a deploy, so connecting fails and the step reports the
// connection's own message after its own.
TEST_F(DeploySftpSyncTest, PasswordHostWithoutSessionCannotConnect) {
    add_host("hp", "password", "");
    test_support::write_file(m_local.path() / "index.html", "x");

    EXPECT_EQ(sync("hp"), StepOutcome::failed("SFTP sync needs an active SSH session for this host, and auto-connect "
                                              "failed: A password is required to connect."));
    // A refused connection leaves nothing behind, not even an empty file or folder.
    EXPECT_TRUE(fs::is_empty(m_remote));
}

} // namespace
