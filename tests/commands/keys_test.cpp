// The saved-key commands dispatched in-process against a real Secret Service and ssh-keygen:
// created and imported keys interoperate with OpenSSH, secrets land where secret-tool finds them,
// and every failure leaves rows and secrets consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>

#include "app/command_table.h"
#include "command_harness.h"
#include "runtime/runtime.h"
#include "services/keyring/os_keyring_service.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"
#include "support/database.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using test_support::error_record;

using namespace std::chrono_literals;
using test_support::run_program;

using test_support::read_file;

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Keys made and read by ssh-keygen in a temp folder.
class SshKeygen {
public:
    // The private key text and the public key line of a new key.
    std::pair<std::string, std::string> make(const std::string& type, const std::string& bits,
                                             const std::string& comment, const std::string& passphrase = "") {
        const auto path = (m_dir.path() / ("key" + std::to_string(m_count++))).string();
        std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-C", comment, "-N", passphrase, "-f", path};
        if (!bits.empty())
            argv.insert(argv.end(), {"-b", bits});
        EXPECT_EQ(run_program(argv).status, 0);
        return {read_file(path), first_line(read_file(path + ".pub"))};
    }

    std::string fingerprint(const std::string& public_line) {
        const auto path = m_dir.path() / "listed.pub";
        std::ofstream(path) << public_line << "\n";
        auto listed = run_program({"ssh-keygen", "-lf", path.string()});
        auto first_space = listed.out.find(' ');
        return listed.out.substr(first_space + 1, listed.out.find(' ', first_space + 1) - first_space - 1);
    }

    // ssh-keygen -y of a private key text: its public key line, or "" when refused.
    std::string public_of(const std::string& private_text) {
        const auto path = m_dir.path() / "read";
        std::ofstream(path, std::ios::binary) << private_text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto read = run_program({"ssh-keygen", "-y", "-f", path.string()});
        return read.status == 0 ? first_line(read.out) : "";
    }

private:
    test_support::TempDir m_dir;
    int m_count = 0;
};

std::string json_text(const std::string& value) {
    return json::write(json::Record(value));
}

// The application state the setup hook registers for these commands.
void register_state(commands::AppHandle& app, const std::shared_ptr<storage::Pool>& pool) {
    app.state.add(std::make_shared<storage::AppState>(storage::AppState{pool}));
    std::shared_ptr<services::keyring::KeyringService> secret_store =
        std::make_shared<services::keyring::OsKeyringService>("Harbrek");
    app.state.add(secret_store);
    app.state.add(std::make_shared<services::ssh::service::SshService>(secret_store, pool, events::Emitter()));
}

commands::Reply call(commands::AppHandle& app, std::string name, const json::Value& args) {
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    app::Invoke invoke{std::move(name), args, [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }};
    EXPECT_TRUE(app::dispatch(app, std::move(invoke)));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
}

class KeyCommandsTest : public ::testing::Test {
protected:
    KeyCommandsTest() {
        register_state(m_app, m_db.pool());
        (void)run_program({"secret-tool", "clear", "service", "Harbrek"});
    }

    json::Record ok(std::string name, const json::Value& args) {
        auto reply = call(m_app, std::move(name), args);
        EXPECT_TRUE(reply.ok) << json::write(reply.value);
        return reply.value;
    }

    std::string rejected(std::string name, const json::Value& args) {
        auto reply = call(m_app, std::move(name), args);
        EXPECT_FALSE(reply.ok) << json::write(reply.value);
        return json::write(reply.value);
    }

    json::Record import(const std::string& name, const std::string& private_key) {
        return ok("keys_import", {{"input", {{"name", name}, {"privateKey", private_key}}}});
    }

    std::optional<std::string> secret(const std::string& account) const { return m_secrets.lookup("Harbrek", account); }

    // How many rows the keys table holds.
    std::size_t key_rows() { return ok("keys_list", json::Value::object()).size(); }

    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    test_support::TestDatabase m_db;
    commands::AppHandle m_app;
    SshKeygen m_keygen;
};

TEST_F(KeyCommandsTest, ACreatedKeyIsAnEd25519KeyThatOpensshReadsFromTheSecretStore) {
    auto key = ok("keys_create", {{"input", {{"name", "  laptop  "}}}});
    std::vector<std::string> fields;
    for (const auto& [name, value] : key.items())
        fields.push_back(name);
    EXPECT_EQ(fields, (std::vector<std::string>{"id", "name", "fingerprint", "algorithm", "publicKey",
                                                "keychainAccount", "createdAt", "keychainAvailable"}));
    const std::string id = key["id"];
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(key["name"], "laptop");
    EXPECT_EQ(key["algorithm"], "ed25519");
    EXPECT_EQ(key["keychainAccount"], "key:" + id);
    EXPECT_EQ(key["keychainAvailable"], true);
    const std::string public_key = key["publicKey"];
    EXPECT_TRUE(std::regex_match(public_key, std::regex("ssh-ed25519 [A-Za-z0-9+/]+=*")));
    EXPECT_EQ(key["fingerprint"], m_keygen.fingerprint(public_key));

    auto stored = secret("key:" + id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(m_keygen.public_of(*stored), public_key);

    EXPECT_EQ(json::write(ok("keys_public_key", {{"id", id}})), json_text(public_key));
}

TEST_F(KeyCommandsTest, ImportedKeysMatchSshKeygenAndALargeKeyIsStoredInChunks) {
    auto [ed25519, ed25519_public] = m_keygen.make("ed25519", "", "me@laptop");
    auto [ecdsa, ecdsa_public] = m_keygen.make("ecdsa", "384", "ecdsa key");
    auto [rsa, rsa_public] = m_keygen.make("rsa", "4096", "big key");
    struct Case {
        std::string text, public_line, algorithm;
    };
    const Case cases[] = {
        {ed25519, ed25519_public, "ed25519"}, {ecdsa, ecdsa_public, "ecdsa"}, {rsa, rsa_public, "rsa"}};
    std::map<std::string, std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        auto key = import(c.algorithm + " key", c.text);
        EXPECT_EQ(key["algorithm"], c.algorithm);
        EXPECT_EQ(key["publicKey"], c.public_line);
        EXPECT_EQ(key["fingerprint"], m_keygen.fingerprint(c.public_line));
        ids[c.algorithm] = key["id"];
    }
    EXPECT_TRUE(ecdsa_public.starts_with("ecdsa-sha2-nistp384 "));

    // ssh-keygen's own layout: 70-column Base64 lines and line feeds.
    EXPECT_EQ(secret("key:" + ids["ecdsa"]), ecdsa);
    const std::string account = "key:" + ids["rsa"];
    ASSERT_GT(rsa.size(), 2400u);
    EXPECT_EQ(secret(account), "harbrek/v1/chunked\n2\n" + std::to_string(rsa.size()) + "\n");
    auto first = secret(account + "#c0"), second = secret(account + "#c1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 2400u);
    EXPECT_EQ(*first + *second, rsa);
    EXPECT_FALSE(secret(account + "#c2").has_value());
    EXPECT_EQ(m_keygen.public_of(*first + *second), rsa_public);
}

TEST_F(KeyCommandsTest, KeysThatCannotBeImportedAreRefusedAndNothingIsSaved) {
    auto [encrypted, encrypted_public] = m_keygen.make("ed25519", "", "locked", "a passphrase");
    auto [plain, plain_public] = m_keygen.make("ed25519", "", "plain");
    EXPECT_EQ(
        rejected("keys_import", {{"input", {{"name", "locked"}, {"privateKey", encrypted}}}}),
        error_record("VALIDATION", "Encrypted private keys are not supported yet. Use a plaintext key this phase."));
    auto refused = call(m_app, "keys_import", {{"input", {{"name", "public"}, {"privateKey", plain_public}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "VALIDATION");
    EXPECT_TRUE(std::string(refused.value["message"]).starts_with("This private key is not supported: "));
    // The name is looked at first.
    EXPECT_EQ(rejected("keys_import", {{"input", {{"name", " \t"}, {"privateKey", "not a key"}}}}),
              error_record("VALIDATION", "Key name is required."));
    EXPECT_EQ(rejected("keys_create", {{"input", {{"name", "   "}}}}),
              error_record("VALIDATION", "Key name is required."));
    EXPECT_EQ(key_rows(), 0u);
    EXPECT_TRUE(run_program({"secret-tool", "search", "--all", "service", "Harbrek"}).out.empty());
}

TEST_F(KeyCommandsTest, ReimportingKeepsTheKeyAndRestoresALostSecret) {
    auto [text, public_line] = m_keygen.make("ed25519", "", "re");
    m_db.clock().set(1'700'000'000);
    auto first = import("first name", text);
    const std::string id = first["id"];
    m_db.clock().advance(1); // timestamps are whole seconds
    auto newer = ok("keys_create", {{"input", {{"name", "newer"}}}});

    auto renamed = import("second name", text);
    EXPECT_EQ(renamed["id"], id);
    EXPECT_EQ(renamed["name"], "second name");
    EXPECT_EQ(renamed["createdAt"], first["createdAt"]);
    EXPECT_EQ(import("second name", text), renamed);

    m_secrets.clear("Harbrek", "key:" + id);
    auto listed = ok("keys_list", json::Value::object());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], newer["id"]);
    EXPECT_EQ(listed[0]["keychainAvailable"], true);
    EXPECT_EQ(listed[1]["id"], id);
    EXPECT_EQ(listed[1]["keychainAvailable"], false);

    import("any name", text);
    EXPECT_EQ(ok("keys_list", json::Value::object())[1]["keychainAvailable"], true);
    EXPECT_EQ(m_keygen.public_of(secret("key:" + id).value()), public_line);
}

TEST_F(KeyCommandsTest, RenamingTrimsAndAMissingKeyIsNotFound) {
    const std::string id = ok("keys_create", {{"input", {{"name", "old"}}}})["id"];
    EXPECT_EQ(ok("keys_rename", {{"input", {{"id", id}, {"name", "  new  "}}}})["name"], "new");
    EXPECT_EQ(rejected("keys_rename", {{"input", {{"id", id}, {"name", "  "}}}}),
              error_record("VALIDATION", "Key name is required."));
    const std::string not_found = error_record("NOT_FOUND", "Key was not found.");
    EXPECT_EQ(rejected("keys_rename", {{"input", {{"id", "nope"}, {"name", "x"}}}}), not_found);
    EXPECT_EQ(rejected("keys_public_key", {{"id", "nope"}}), not_found);
    EXPECT_EQ(rejected("keys_delete", {{"id", "nope"}}), not_found);
}

TEST_F(KeyCommandsTest, DeletingAKeyInUseChangesNothingAndADeleteRemovesEveryEntry) {
    auto [rsa, rsa_public] = m_keygen.make("rsa", "4096", "chunked");
    const std::string id = import("used", rsa)["id"];
    m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, key_id, created_at, updated_at) "
                 "VALUES ('h1', 'beta', 'b.example', 22, 'me', 'key', '" +
                 id +
                 "', 1, 1), "
                 "('h2', 'Alpha', 'a.example', 22, 'me', 'password', '" +
                 id + "', 1, 1)");
    EXPECT_EQ(rejected("keys_delete", {{"id", id}}),
              error_record("VALIDATION", "This key is assigned to: Alpha, beta. Change those hosts to another key "
                                         "first, or re-import the private key file to restore it."));
    EXPECT_EQ(key_rows(), 1u);
    EXPECT_TRUE(secret("key:" + id).has_value());

    m_db.execute("DELETE FROM hosts");
    EXPECT_EQ(json::write(ok("keys_delete", {{"id", id}})), "null");
    EXPECT_EQ(key_rows(), 0u);
    EXPECT_TRUE(run_program({"secret-tool", "search", "--all", "service", "Harbrek"}).out.empty());
}

TEST_F(KeyCommandsTest, ASecretTwoItemsMatchIsNotDeletedAndKeepsItsRow) {
    const std::string id = ok("keys_create", {{"input", {{"name", "doubled"}}}})["id"];
    const std::string private_key = secret("key:" + id).value();
    m_secrets.store({{"service", "Harbrek"}, {"username", "key:" + id}, {"copy", "second"}}, "not a key");

    auto refused = call(m_app, "keys_delete", {{"id", id}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "KEYCHAIN");
    const std::string message = refused.value["message"];
    EXPECT_TRUE(message.starts_with("Could not delete secret: Entry is matched by 2 credentials: ")) << message;
    EXPECT_EQ(key_rows(), 1u);
    EXPECT_EQ(ok("keys_list", json::Value::object())[0]["keychainAvailable"], false);

    // Without the extra item the key is whole again, and deletes.
    m_secrets.clear({{"copy", "second"}});
    EXPECT_EQ(ok("keys_list", json::Value::object())[0]["keychainAvailable"], true);
    EXPECT_EQ(secret("key:" + id), private_key);
    EXPECT_EQ(json::write(ok("keys_delete", {{"id", id}})), "null");
    EXPECT_EQ(key_rows(), 0u);
    EXPECT_TRUE(run_program({"secret-tool", "search", "--all", "service", "Harbrek"}).out.empty());
}

TEST_F(KeyCommandsTest, TheDatabaseRefusingAChangeLeavesSecretsAndRowsPaired) {
    // A refused delete keeps the secret: the row goes before the secret does.
    const std::string id = ok("keys_create", {{"input", {{"name", "kept"}}}})["id"];
    m_db.execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON keys BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(call(m_app, "keys_delete", {{"id", id}}).value["code"], "DATABASE");
    EXPECT_TRUE(secret("key:" + id).has_value());

    // A refused insert takes back the secret it followed.
    m_db.execute("CREATE TRIGGER refuse_insert BEFORE INSERT ON keys BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(call(m_app, "keys_create", {{"input", {{"name", "lost"}}}}).value["code"], "DATABASE");
    auto found = run_program({"secret-tool", "search", "--all", "service", "Harbrek"});
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '['), 1) << found.out;
}

// In a fresh process (the test binary run again for this test alone), which never reached a bus.
TEST(KeyCommandsDeathTest, WithoutASecretServiceNothingIsSavedAndEveryKeyReadsUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto without_secret_service = [] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/harbrek-test-bus", 1);
        test_support::TestDatabase db;
        commands::AppHandle app;
        register_state(app, db.pool());
        db.execute("INSERT INTO keys VALUES ('k1', 'saved', 'SHA256:x', 'ed25519', 'ssh-ed25519 AAAA', 'key:k1', 1)");
        auto created = call(app, "keys_create", {{"input", {{"name", "new"}}}});
        auto listed = call(app, "keys_list", json::Value::object());
        std::fprintf(stderr, "create: %s\nlist: %s\n", json::write(created.value).c_str(),
                     json::write(listed.value).c_str());
        const bool ok =
            !created.ok && created.value["code"] == "KEYCHAIN" &&
            std::string(created.value["message"]).starts_with("Could not store the private key in the OS keychain: ") &&
            listed.ok && listed.value.size() == 1 && listed.value[0]["keychainAvailable"] == false;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(without_secret_service(), ::testing::ExitedWithCode(0), "Could not store the private key");
}

} // namespace
