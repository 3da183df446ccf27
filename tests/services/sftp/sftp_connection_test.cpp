// Opening SFTP connections to a real sshd on loopback: the server-key decision without a prompt
// (first key recorded, known key refreshed, anything else refused, unreadable keys refused),
// authentication, and the connect and idle limits.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/runtime.h"
#include "services/keys/key_vault.h"
#include "services/sftp/connection.h"
#include "services/sftp/host_session.h"
#include "services/ssh/service.h"
#include "services/sftp/sftp_test_host.h"
#include "storage/repositories/known_hosts.h"

namespace {

using namespace std::chrono_literals;
using services::sftp::SftpConnection;
using services::sftp::SftpSettings;
using storage::models::AuthMethod;
using test_support::SftpHostTest;
using test_support::TestSshd;

namespace known_hosts = storage::repositories::known_hosts;

// A valid private key that the test server does not authorize.
std::string unauthorized_key() {
    // The key text is returned by value, so the caller does not depend on the files in this folder
    // once the function has ended.
    test_support::TempDir dir;
    const auto path = (dir.path() / "other_ed25519").string();
    (void)test_support::run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path});
    std::ifstream file(path);
    std::stringstream text;
    // Streaming the buffer copies the whole file with its line breaks, which the key format needs.
    text << file.rdbuf();
    return text.str();
}

class SftpConnectionTest : public SftpHostTest {
protected:
    // Reads the recorded server keys from the test's database. A failed read marks the test as
    // failed and gives an empty list, so callers check the size before they index.
    std::vector<storage::models::KnownHost> rows() {
        auto found = runtime::block_on(known_hosts::list_known_hosts(m_db.pool()));
        EXPECT_TRUE(found);
        return found ? *found : std::vector<storage::models::KnownHost>{};
    }

    // One full sign-in followed by a small request. The result carries a refusal to connect as
    // well as a failed stat. A nullopt password means that none was given, which is a different
    // case from an empty one.
    Result<void> connect_once(std::optional<std::string> password = std::string(TestSshd::password)) {
        services::sftp::SessionWork stat_root = [](SftpConnection& connection) -> Result<void> {
            auto root = connection.stat("/");
            if (!root)
                return std::unexpected(root.error());
            // A fatal assertion would need a function returning void, and this lambda returns a
            // Result, so the check is non-fatal and the connection error above is passed on by
            // hand.
            EXPECT_TRUE(root->is_directory());
            return {};
        };
        return on_host(std::move(stat_root), std::move(password));
    }

    // The refusals for a changed key and for unreadable records differ only in the reason, so the
    // complete text is built here and compared exactly.
    std::string refused_key_message(const std::string& reason) const {
        return "Could not connect to " + identity() + ": " + reason +
               ". If the host key changed, remove it from Known Hosts and reconnect via terminal SSH.";
    }
};

TEST_F(SftpConnectionTest, FirstKeyIsRecordedAndAKnownKeyOnlyRefreshed) {
    ASSERT_TRUE(connect_once());
    auto first = rows();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].address, identity());
    EXPECT_EQ(first[0].algorithm, "ed25519");
    EXPECT_EQ(first[0].key_type, "ssh-ed25519");
    EXPECT_EQ(first[0].fingerprint, m_sshd.fingerprint());
    EXPECT_EQ(first[0].first_seen_at, first[0].last_seen_at);

    // Both times are set to an old value to make the refresh visible. Without this the second
    // connect could fall on the same time as the first, and the comparison of last_seen_at would
    // pass even if nothing had been written.
    m_db.execute("UPDATE known_hosts SET first_seen_at = 5, last_seen_at = 5");
    ASSERT_TRUE(connect_once());
    auto second = rows();
    ASSERT_EQ(second.size(), 1u);
    // The same id shows that the row was updated in place and not deleted and inserted again.
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].first_seen_at, 5);
    EXPECT_GE(second[0].last_seen_at, first[0].last_seen_at);
}

TEST_F(SftpConnectionTest, AChangedKeyIsRefusedAndNothingChanges) {
    ASSERT_TRUE(connect_once());
    const auto before = rows();
    m_sshd.restart_with_new_host_key();
    auto connected = connect_once();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              AppError::setup(refused_key_message("the server key does not match the key recorded for " + identity())));
    // A refusal must leave the record alone: neither the new key nor a fresh last_seen_at may be
    // written, or the next attempt could be judged differently.
    EXPECT_EQ(rows(), before);
}

TEST_F(SftpConnectionTest, KeysRecordedOnlyUnderAnotherAlgorithmRefuseTheServer) {
    // The row has this server's address but the rsa algorithm, while the test server presents an
    // ed25519 key. No recorded key is of the presented type, yet the address is known, so this
    // must not count as a first contact and record the new key.
    m_db.execute("INSERT INTO known_hosts VALUES ('rsa-row', '" + identity() +
                 "', 'rsa', 'SHA256:somethingelse', 'ssh-rsa', 1, 1)");
    const auto before = rows();
    auto connected = connect_once();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, "SETUP");
    EXPECT_TRUE(connected.error().message.starts_with("Could not connect to " + identity() + ": "));
    EXPECT_EQ(rows(), before);
}

TEST_F(SftpConnectionTest, UnreadableKnownKeysRefuseTheServer) {
    // Renaming the table makes the lookup itself fail, which has to be told apart from a lookup
    // that finds no rows; the latter would accept the key.
    m_db.execute("ALTER TABLE known_hosts RENAME TO known_hosts_moved");
    auto connected = connect_once();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), AppError::setup(refused_key_message("the known server keys could not be read")));
    // The table gets its name back so that rows() can read it. Its being empty shows that the
    // refused key was not recorded.
    m_db.execute("ALTER TABLE known_hosts_moved RENAME TO known_hosts");
    EXPECT_TRUE(rows().empty());
}

TEST_F(SftpConnectionTest, PasswordFailures) {
    struct Case {
        std::string label;
        std::optional<std::string> password;
        AppError error;
    };
    // A missing password is a validation error, while a password the server turns down is a setup
    // error that names the user.
    const Case cases[] = {
        {"no password", std::nullopt, AppError::validation("Password is required for SFTP on this host.")},
        {"a wrong password", "not-the-password",
         AppError::setup("SSH password auth failed for user \"" + std::string(TestSshd::user) + "\".")},
        {"an empty password, sent as it is", "",
         AppError::setup("SSH password auth failed for user \"" + std::string(TestSshd::user) + "\".")},
    };
    // The attempts share one database and one server, so the single row counted after the loop
    // also shows that repeated attempts do not add the key again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto connected = connect_once(c.password);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), c.error);
    }
    // The key decision comes before the credentials: the server's key was recorded all the same.
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SftpConnectionTest, SavedKeysSignIn) {
    std::ifstream key_file(m_sshd.client_key_path());
    std::stringstream key_text;
    key_text << key_file.rdbuf();
    // A saved key has two halves: this row holds the public data, and the private text goes into
    // the keyring under the account derived from the same id. Both must use "key-1" for the host's
    // key reference to resolve.
    m_db.execute("INSERT INTO keys VALUES ('key-1', 'client', 'SHA256:client', 'ed25519', 'ssh-ed25519 AAAA', "
                 "'key:key-1', 1)");
    ASSERT_TRUE(m_store->set({"Harbrek", services::keys::private_key_account("key-1")}, key_text.str()));
    // connect_once takes no host, so the key-based host replaces the fixture's current one for the
    // attempts that follow.
    m_host_id = create_host(AuthMethod::Key, "key-1");
    EXPECT_TRUE(connect_once(std::nullopt));

    struct Case {
        std::string label;
        std::optional<std::string> secret; // nullopt: nothing stored
        AppError error;
    };
    const std::string other = unauthorized_key();
    const Case cases[] = {
        {"a key the server does not know", other,
         AppError::setup("SSH key auth failed for user \"" + std::string(TestSshd::user) +
                         "\". Confirm the key saved in Key Manager is authorized on this host.")},
        {"no secret", std::nullopt,
         AppError::keychain("The selected key could not be loaded from the keychain. Open Manage keys and import the "
                            "same private key file again to restore it.")},
        {"not UTF-8", std::string("\xff\xfe"), AppError::keychain("The stored key is not UTF-8.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites or removes the one stored secret, while the host and the key row
        // stay as they are. The order counts: the case without a secret finds the previous case's
        // key in the store and removes it.
        const services::keyring::KeyringKey address{"Harbrek", services::keys::private_key_account("key-1")};
        if (c.secret)
            ASSERT_TRUE(m_store->set(address, *c.secret));
        else
            ASSERT_TRUE(m_store->remove(address));
        auto connected = connect_once(std::nullopt);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), c.error);
    }

    // This text is valid UTF-8, so it passes the check that stopped the last case and fails only
    // when it is parsed as a private key. That changes the error from a keychain one to a
    // validation one, whose end is not compared.
    ASSERT_TRUE(m_store->set({"Harbrek", services::keys::private_key_account("key-1")}, "not a key"));
    auto undecodable = connect_once(std::nullopt);
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().code, "VALIDATION");
    EXPECT_TRUE(undecodable.error().message.starts_with("Could not load key for signing: "));
}

// Resolving needs no server, so this runs without the sshd fixture. The keyring is empty, and the
// key and agent cases must fail before a stored secret could matter.
TEST(SftpCredentials, HostsResolveByTheirMethod) {
    auto store = std::make_shared<test_support::MemoryKeyring>();
    storage::models::Host host;
    struct Case {
        std::string label;
        AuthMethod method;
        std::optional<std::string> key_id;
        std::optional<AppError> error;
    };
    const Case cases[] = {
        {"password", AuthMethod::Password, std::nullopt, std::nullopt},
        {"key without a key", AuthMethod::Key, std::nullopt, AppError::validation("Host is missing a key reference.")},
        {"agent", AuthMethod::Agent, std::nullopt,
         AppError::validation("SSH agent authentication is not supported for SFTP yet.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The host object is reused, so both fields are set on each pass to keep the previous case
        // from leaking in.
        host.auth_method = c.method;
        host.key_id = c.key_id;
        // A password is passed in for every method, which shows that it does not rescue a host set
        // to key or agent.
        auto resolved = runtime::block_on(services::ssh::service::resolve_credentials_for_host(store, host, std::string("")));
        if (c.error) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(resolved);
        // An empty password stays an empty password.
        EXPECT_EQ(resolved->password, std::optional<std::string>(""));
    }
}

TEST_F(SftpConnectionTest, AServerThatNeverAnswersTimesOut) {
    // This listener stands in for a server that never answers, so the attempt can end only through
    // a time limit.
    test_support::SilentListener silent;
    auto saved = host();
    saved.port = silent.port();
    services::ssh::model::ResolvedCredentials credentials;
    credentials.password = TestSshd::password;
    const auto started = std::chrono::steady_clock::now();
    // The first setting limits connecting and the second limits idling. With 1s and 30s, finishing
    // within the 10s checked below means that the connect limit ended the attempt.
    auto opened = services::sftp::open_sftp(m_db.pool(), saved, credentials, SftpSettings{1s, 30s});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              AppError::setup("Connection to 127.0.0.1:" + std::to_string(silent.port()) + " timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SftpConnectionTest, ASilentConnectionIsClosedAfterTheIdleLimit) {
    services::ssh::model::ResolvedCredentials credentials;
    credentials.password = TestSshd::password;
    // The limits are the other way round here: 20s to connect leaves room for a normal sign-in,
    // and 1s is the idle limit under test. The lambda captures locals by reference, which holds
    // because block_on waits for the job before they go out of scope.
    auto job = [&] { return services::sftp::open_sftp(m_db.pool(), host(), credentials, SftpSettings{20s, 1s}); };
    auto opened = runtime::block_on(runtime::spawn_blocking(std::move(job)));
    ASSERT_TRUE(opened) << opened.error().message;
    // The processes are looked up after the connection has opened, so the ones serving it are
    // among them.
    const auto servers = m_sshd.connection_pids();
    // A stopped process keeps its sockets open, so the client sees silence and not a closed
    // connection. Killing the processes would end the read at once and leave the idle limit
    // untested.
    for (pid_t pid : servers)
        ::kill(pid, SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    auto listed = opened->read_directory("/");
    const auto waited = std::chrono::steady_clock::now() - started;
    // The processes are resumed before anything is checked. No statement between stopping and
    // resuming can leave the test early, so a failed expectation does not leave them frozen.
    for (pid_t pid : servers)
        ::kill(pid, SIGCONT);
    EXPECT_FALSE(listed);
    // The bound is wide enough for a slow machine but stays below the 20s connect limit, so that
    // limit cannot be what ended the wait.
    EXPECT_LT(waited, 10s);
}

} // namespace
