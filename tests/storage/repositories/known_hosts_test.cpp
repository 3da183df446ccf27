// The known server keys repository: the host identity rule, upsert, look-ups, removal and the
// newest-first list.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/repositories/known_hosts.h"
#include "support/database.h"

namespace {

namespace known_hosts = storage::repositories::known_hosts;
using storage::models::KnownHost;

// The identity is the text under which a server's keys are stored, so a change to this rule would
// make existing rows impossible to find.
TEST(HostIdentityTest, AnAddressEndingInColonAndDigitsCarriesItsOwnPort) {
    struct Case {
        const char* address;
        // Used only when the address does not already end in a colon and digits.
        std::uint16_t port;
        const char* identity;
    };
    // The text after the last colon decides. "host1:" has nothing there and "host1:22a" has a
    // letter, so both get ":22" added. The "1" of "::1" is all digits, so it counts as a port and
    // 2222 is ignored. In "[::1]" the bracket follows the digit, so the port is added.
    const Case cases[] = {
        {"host1", 22, "host1:22"},   {"host1:2222", 22, "host1:2222"},
        {"host1:", 22, "host1::22"}, {"host1:22a", 22, "host1:22a:22"},
        {"::1", 2222, "::1"},        {"2001:db8::abcd", 22, "2001:db8::abcd:22"},
        {"[::1]", 22, "[::1]:22"},   {"[::1]:2200", 22, "[::1]:2200"},
        {"::", 22, ":::22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(known_hosts::host_identity(c.address, c.port), c.identity);
    }
}

// Tests using this fixture pass finished identities such as "host1:22"; the rule tested above is
// not applied by these helpers.
class KnownHostsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    // The key type comes last so that it can have a default, but in the record passed on it stands
    // before the time.
    Result<KnownHost> upsert(std::string id, std::string address, std::string algorithm, std::string fingerprint,
                             std::int64_t now, std::string key_type = "ed25519") {
        return runtime::block_on(known_hosts::upsert(pool(), {std::move(id), std::move(address), std::move(algorithm),
                                                              std::move(fingerprint), std::move(key_type), now}));
    }
    // Takes the full identity with its port; the address alone finds nothing.
    std::vector<KnownHost> find(const std::string& identity) {
        return runtime::block_on(known_hosts::find_for_address(pool(), identity)).value();
    }
    // Keeps the order of the list, so a comparison checks the order as well as which rows remain.
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const auto rows = runtime::block_on(known_hosts::list_known_hosts(pool())).value();
        for (const auto& row : rows)
            ids.push_back(row.id);
        return ids;
    }

    test_support::TestDatabase m_db;
};

TEST_F(KnownHostsRepositoryTest, UpsertRefreshesTheMatchingRowAndKeepsItsOrigin) {
    const KnownHost first = upsert("id-1", "host1:22", "ssh-ed25519", "SHA256:a", 100).value();
    // On a first sighting both times are the given one.
    EXPECT_EQ(first, (KnownHost{"id-1", "host1:22", "ssh-ed25519", "SHA256:a", "ed25519", 100, 100}));

    // The address, algorithm and fingerprint match the stored row, so only its last time moves to
    // 200; the new id "id-2" and key type "other" are ignored.
    const KnownHost again = upsert("id-2", "host1:22", "ssh-ed25519", "SHA256:a", 200, "other").value();
    EXPECT_EQ(again, (KnownHost{"id-1", "host1:22", "ssh-ed25519", "SHA256:a", "ed25519", 100, 200}));
    // An earlier observation still moves last_seen_at back.
    EXPECT_EQ(upsert("id-3", "host1:22", "ssh-ed25519", "SHA256:a", 50).value().last_seen_at, 50);
    // The last time, 50, is now before the first, 100, so code that reads these rows must not rely
    // on their order. The single row also shows that three calls stored one record.
    EXPECT_EQ(find("host1:22"),
              (std::vector<KnownHost>{{"id-1", "host1:22", "ssh-ed25519", "SHA256:a", "ed25519", 100, 50}}));

    // The Result holds an optional: no match is a success without a value. The second lookup
    // differs only in its fingerprint, which is enough to find nothing.
    auto match = runtime::block_on(known_hosts::find_match(pool(), "host1:22", "ssh-ed25519", "SHA256:a"));
    EXPECT_EQ(match.value()->id, "id-1");
    auto none = runtime::block_on(known_hosts::find_match(pool(), "host1:22", "ssh-ed25519", "SHA256:b"));
    EXPECT_EQ(none.value(), std::nullopt);
}

TEST_F(KnownHostsRepositoryTest, AnotherFingerprintAddsARowAndLookUpsAreExact) {
    // One address may hold several rows: two fingerprints of the same algorithm, and one of
    // another.
    ASSERT_TRUE(upsert("id-1", "host1:22", "ssh-ed25519", "SHA256:a", 100).has_value());
    ASSERT_TRUE(upsert("id-2", "host1:22", "ssh-ed25519", "SHA256:b", 110).has_value());
    ASSERT_TRUE(upsert("id-3", "host1:22", "ssh-rsa", "SHA256:c", 120).has_value());
    EXPECT_EQ(find("host1:22").size(), 3u);
    // Lookups respect case, so a caller must use the same spelling each time.
    EXPECT_TRUE(find("Host1:22").empty());
    EXPECT_TRUE(find("host1").empty());

    // Removes each row of that address and algorithm, here two with different fingerprints, and
    // leaves the ssh-rsa row.
    ASSERT_TRUE(
        runtime::block_on(known_hosts::remove_for_address_algorithm(pool(), "host1:22", "ssh-ed25519")).has_value());
    const auto left = find("host1:22");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "id-3");
    // Having nothing to remove is a success here, unlike the removal by id, which reports a
    // missing row.
    EXPECT_TRUE(
        runtime::block_on(known_hosts::remove_for_address_algorithm(pool(), "nobody:22", "ssh-rsa")).has_value());
}

TEST_F(KnownHostsRepositoryTest, AnInsertThatBreaksAConstraintIsAConflict) {
    ASSERT_TRUE(upsert("id-1", "host1:22", "ssh-ed25519", "SHA256:a", 100).has_value());
    // The address differs, so no row matches and a new one is inserted; it then collides on the id
    // already in use. The stored row must be neither replaced nor refreshed.
    EXPECT_EQ(upsert("id-1", "host2:22", "ssh-ed25519", "SHA256:a", 100).error(),
              AppError::conflict("A record with those details already exists."));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"id-1"}));
}

TEST_F(KnownHostsRepositoryTest, ListIsNewestFirstAndRemovalIsByExactId) {
    EXPECT_TRUE(listed_ids().empty());
    // Inserted as old, new, mid, so the expected order can come only from the times.
    ASSERT_TRUE(upsert("old", "a:22", "ssh-rsa", "f1", 100).has_value());
    ASSERT_TRUE(upsert("new", "b:22", "ssh-rsa", "f2", 300).has_value());
    ASSERT_TRUE(upsert("mid", "c:22", "ssh-rsa", "f3", 200).has_value());
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "mid", "old"}));

    const AppError not_found = AppError::not_found("Known host");
    EXPECT_EQ(not_found.message, "Known host was not found.");
    // The id is matched with its case, so "MID" removes nothing and the row is still there for the
    // next call.
    EXPECT_EQ(runtime::block_on(known_hosts::remove_known_host(pool(), "MID")).error(), not_found);
    EXPECT_TRUE(runtime::block_on(known_hosts::remove_known_host(pool(), "mid")).has_value());
    // A second removal of the same id finds no row and must report it.
    EXPECT_EQ(runtime::block_on(known_hosts::remove_known_host(pool(), "mid")).error(), not_found);
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "old"}));
}

} // namespace
