// The keys repository on a migrated database: order, read-back, the one-row-per-key-material rule,
// missing keys, the hosts that refer to a key, and rows the program cannot read.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/repositories/keys.h"
#include "support/database.h"
#include "json/json.h"

namespace {

namespace keys = storage::repositories::keys;
using storage::models::KeyAlgorithm;
using storage::models::KeyInfo;
using storage::models::KeyRow;

// Derives the texts from the id, so rows with different ids never share a fingerprint: "a" gives
// "SHA256:a" and "key:a". The algorithm is plain text here and becomes a KeyAlgorithm only when a
// KeyInfo is made.
KeyRow row(std::string id, std::int64_t created_at, std::string algorithm = "ed25519") {
    return KeyRow{id,          "name " + id, "SHA256:" + id, std::move(algorithm), "ssh-ed25519 AAAA" + id,
                  "key:" + id, created_at};
}

// Each test gets a new fixture and with it a new database, so short ids such as "a" can be used
// again.
class KeysRepositoryTest : public ::testing::Test {
protected:
    // For inserts that must succeed; the test of a refused insert calls keys::insert_key directly.
    KeyInfo insert(KeyRow key) {
        return runtime::block_on(keys::insert_key(m_database.pool(), std::move(key))).value();
    }

    // Writes the host directly, because the hosts repository drops the key id of a password host,
    // and one test needs just that combination. No check is made on the texts, so they must not
    // hold quotes.
    void insert_host(const std::string& id, const std::string& label, const std::string& auth_method,
                     const std::string& key_id) {
        m_database.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, key_id, created_at, "
                           "updated_at) VALUES ('" +
                           id + "', '" + label + "', 'example.org', 22, 'me', '" + auth_method + "', '" + key_id +
                           "', 1, 1)");
    }

    test_support::TestDatabase m_database;
};

TEST_F(KeysRepositoryTest, KeysAreReadBackAndListedNewestFirst) {
    // The returned KeyInfo holds more than the row given: the algorithm as an enum value, and a
    // last field set to true that the JSON names keychainAvailable.
    auto inserted = insert(row("a", 100));
    EXPECT_EQ(inserted,
              (KeyInfo{"a", "name a", "SHA256:a", KeyAlgorithm::Ed25519, "ssh-ed25519 AAAAa", "key:a", 100, true}));
    // Compares the exact text, so the names of the fields, their order and the lack of spaces are
    // all fixed by this test.
    EXPECT_EQ(
        json::write(json::encode(inserted)),
        R"({"id":"a","name":"name a","fingerprint":"SHA256:a","algorithm":"ed25519","publicKey":"ssh-ed25519 AAAAa",)"
        R"("keychainAccount":"key:a","createdAt":100,"keychainAvailable":true})");
    // Inserted as a, c, b, so newest first (300, 200, 100) is neither the order of insertion nor
    // its reverse.
    insert(row("c", 300, "ecdsa"));
    insert(row("b", 200, "rsa"));

    auto listed = runtime::block_on(keys::list_keys(m_database.pool())).value();
    std::vector<std::string> order;
    // Joins id and algorithm, so one comparison checks the order and that each algorithm text
    // survives the way to the enum and back.
    for (const auto& key : listed)
        order.push_back(key.id + ":" + std::string(storage::models::key_algorithm_text(key.algorithm)));
    EXPECT_EQ(order, (std::vector<std::string>{"c:ecdsa", "b:rsa", "a:ed25519"}));

    EXPECT_EQ(runtime::block_on(keys::get_key(m_database.pool(), "b")).value().created_at, 200);
    EXPECT_EQ(runtime::block_on(keys::find_key_by_fingerprint(m_database.pool(), "SHA256:c")).value()->id, "c");
    // An unknown fingerprint is a successful answer with nothing in it, whereas get_key treats an
    // unknown id as an error.
    EXPECT_FALSE(runtime::block_on(keys::find_key_by_fingerprint(m_database.pool(), "SHA256:x")).value().has_value());

    auto renamed = runtime::block_on(keys::rename_key(m_database.pool(), "a", "work laptop")).value();
    EXPECT_EQ(renamed.name, "work laptop");
    EXPECT_EQ(renamed.created_at, 100);
    // Giving a key the name it already has still succeeds; it must not be mistaken for a missing
    // key.
    EXPECT_TRUE(runtime::block_on(keys::rename_key(m_database.pool(), "a", "work laptop")).has_value());
}

TEST_F(KeysRepositoryTest, AMissingKeyIsNotFoundAndKeyMaterialIsSavedOnce) {
    insert(row("a", 100));
    const AppError missing = AppError::not_found("Key");
    EXPECT_EQ(missing.message, "Key was not found.");
    // Reading, renaming and deleting must all report a missing key in the same way.
    EXPECT_EQ(runtime::block_on(keys::get_key(m_database.pool(), "x")).error(), missing);
    EXPECT_EQ(runtime::block_on(keys::rename_key(m_database.pool(), "x", "name")).error(), missing);
    EXPECT_EQ(runtime::block_on(keys::delete_key(m_database.pool(), "x")).error(), missing);

    // The id, name, public key and keychain entry all differ from the first row, so the shared
    // fingerprint alone causes the conflict.
    KeyRow same_material = row("b", 200);
    same_material.fingerprint = "SHA256:a";
    EXPECT_EQ(runtime::block_on(keys::insert_key(m_database.pool(), same_material)).error(),
              AppError::conflict("A record with those details already exists."));
    EXPECT_TRUE(runtime::block_on(keys::delete_key(m_database.pool(), "a")).has_value());
    // The list being empty also shows that the refused row "b" was never stored.
    EXPECT_TRUE(runtime::block_on(keys::list_keys(m_database.pool())).value().empty());
}

TEST_F(KeysRepositoryTest, EveryHostThatRefersToAKeyIsFoundAndAKeyInUseStays) {
    insert(row("k", 100));
    insert(row("other", 100));
    // "beta" goes in before "Alpha", so the expected result shows that labels are sorted and not
    // given in insertion order.
    insert_host("h1", "beta", "key", "k");
    // Signs in with a password but still refers to the key. It must be listed as well, since the
    // search goes by the reference and not by the sign-in method.
    insert_host("h2", "Alpha", "password", "k");
    insert_host("h3", "gamma", "key", "other");
    EXPECT_EQ(runtime::block_on(keys::host_labels_using_key(m_database.pool(), "k")).value(),
              (std::vector<std::string>{"Alpha", "beta"}));
    // A key that does not exist simply has no hosts; it is not an error here.
    EXPECT_TRUE(runtime::block_on(keys::host_labels_using_key(m_database.pool(), "none")).value().empty());

    EXPECT_EQ(runtime::block_on(keys::delete_key(m_database.pool(), "k")).error(),
              AppError::conflict("This key is still assigned to a host. Change that host to another key first, or "
                                 "re-import the private key to restore it."));
    // The refused delete must leave the key readable.
    EXPECT_TRUE(runtime::block_on(keys::get_key(m_database.pool(), "k")).has_value());
}

TEST_F(KeysRepositoryTest, ARowWithAnUnknownAlgorithmTextCannotBeRead) {
    insert(row("a", 100));
    // Algorithm texts match exactly: a capital letter is another text.
    m_database.execute("INSERT INTO keys VALUES ('b', 'n', 'SHA256:b', 'Ed25519', 'ssh-ed25519 AAAA', 'key:b', 5)");
    // Unlike a host row that does not convert, which gives the general database error, this one
    // gives a validation error that names the problem.
    const AppError unknown = AppError::validation("Unknown key algorithm.");
    // One unreadable row fails the whole list, while the readable key can still be fetched alone,
    // as the last check shows.
    EXPECT_EQ(runtime::block_on(keys::list_keys(m_database.pool())).error(), unknown);
    EXPECT_EQ(runtime::block_on(keys::get_key(m_database.pool(), "b")).error(), unknown);
    EXPECT_TRUE(runtime::block_on(keys::get_key(m_database.pool(), "a")).has_value());
}

} // namespace
