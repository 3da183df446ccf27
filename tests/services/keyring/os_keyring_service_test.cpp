// The secret store against a real Secret Service: whole and chunked values, the manifest rules,
// failed writes that must leave the earlier value, removal, and a store that cannot be reached.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "services/keyring/os_keyring_service.h"
#include "support/secret_service.h"

namespace {

using namespace std::chrono_literals;
using services::keyring::KeyringKey;
using services::keyring::OsKeyringService;
using services::keyring::PlatformEntry;
using services::keyring::PlatformError;
using services::keyring::PlatformErrorKind;
using services::keyring::PlatformResult;
using services::keyring::SecretPlatform;

// The entry that holds a whole value or, for a long one, the manifest. Chunks sit beside it with a
// suffix: "key:edges#c0", "key:edges#c1" and so on.
constexpr std::string_view account = "key:edges";
// Its service name must equal the one the store was made with, or the call is refused.
const KeyringKey edges_key{"Harbrek", std::string(account)};

// Each value gets its own letter, so a mix of old and new chunks would show in a comparison.
std::string filled(std::size_t size, char c) {
    return std::string(size, c);
}

// The real store, with chosen writes failing (counted from 0 across every entry).
class FailingPlatform final : public SecretPlatform {
public:
    // The predicate gets the number of the write and returns true to make it fail. Opening,
    // reading and removing go straight to the real platform.
    explicit FailingPlatform(std::function<bool(std::size_t)> fails)
        : m_real(services::keyring::secret_service_platform()), m_fails(std::move(fails)) {}

    PlatformResult<PlatformEntry> open(std::string_view service, std::string_view name) override {
        return m_real->open(service, name);
    }
    PlatformResult<std::string> read_bytes(const PlatformEntry& entry) override { return m_real->read_bytes(entry); }
    PlatformResult<std::string> read_text(const PlatformEntry& entry) override { return m_real->read_text(entry); }
    PlatformResult<void> write(const PlatformEntry& entry, std::string_view bytes) override {
        // The number goes up for failed writes too, and writes that put an old value back are
        // counted like the others. A predicate of write == 1 therefore fails once and lets the
        // restore through.
        if (m_fails(m_writes++))
            return std::unexpected(PlatformError{PlatformErrorKind::Failure, "injected failure"});
        return m_real->write(entry, bytes);
    }
    PlatformResult<void> remove(const PlatformEntry& entry) override { return m_real->remove(entry); }

private:
    std::shared_ptr<SecretPlatform> m_real;
    std::function<bool(std::size_t)> m_fails;
    // Lives as long as the platform object, so a case that counts from 0 needs a new one.
    std::size_t m_writes = 0;
};

class OsKeyringServiceTest : public ::testing::Test {
protected:
    // Every entry of the account (the account itself and chunks 0 to 5) with its raw bytes.
    std::map<std::string, std::string> entries() const {
        // Reads through the platform and not the store, so tests see the manifest and chunks as
        // they are kept. Names that cannot be opened or read are left out of the result.
        std::map<std::string, std::string> found;
        std::vector<std::string> names{std::string(account)};
        // Six chunks are enough for the longest value in these tests: 7300 bytes need four.
        for (int i = 0; i < 6; ++i)
            names.push_back(std::string(account) + "#c" + std::to_string(i));
        for (const auto& name : names) {
            auto entry = m_platform->open("Harbrek", name);
            auto value = entry ? m_platform->read_bytes(*entry) : std::unexpected(entry.error());
            if (value)
                found[name] = *value;
        }
        return found;
    }

    // Puts an entry in place without the store's checks, which is how the tests build broken
    // manifests and stray chunks.
    void write_raw(const std::string& name, const std::string& value) {
        auto entry = m_platform->open("Harbrek", name);
        ASSERT_TRUE(entry.has_value());
        ASSERT_TRUE(m_platform->write(*entry, value).has_value());
    }

    // Removes only what entries() finds, so a chunk numbered 6 or higher, or an entry that cannot
    // be read, would stay.
    void clear_all() {
        for (const auto& [name, value] : entries())
            (void)m_platform->remove(m_platform->open("Harbrek", name).value());
    }

    // The tests share one Secret Service session, so an earlier test's entries could still be
    // there.
    void SetUp() override { clear_all(); }

    // Declared first so that the shared session is obtained before the platform and the store are
    // made.
    test_support::SecretServiceSession& m_session = test_support::shared_secret_service();
    std::shared_ptr<SecretPlatform> m_platform = services::keyring::secret_service_platform();
    OsKeyringService m_store{"Harbrek"};
};

// manifest(3, 5000) gives "harbrek/v1/chunked", "3" and "5000", each ended by a line feed: a
// marker, the number of chunks and the total length in bytes.
std::string manifest(int count, std::size_t total) {
    return "harbrek/v1/chunked\n" + std::to_string(count) + "\n" + std::to_string(total) + "\n";
}

// Each case seeds raw entries, may set a value through a store whose writes can fail, and then
// checks get, exists and the raw entries left behind.
TEST_F(OsKeyringServiceTest, EdgesOfWholeAndChunkedValues) {
    const std::string old_value = filled(5000, 'o');
    const std::string c = std::string(account) + "#c";
    // Passed as the predicate for failing writes, so returning false lets every write through.
    auto always = [](std::size_t) { return false; };
    struct Case {
        const char* what;
        std::map<std::string, std::string> before;               // raw entries
        // With nullopt no set is made and the case tests only how the seeded entries are read. An
        // empty string still counts as a value and is passed to set.
        std::optional<std::string> set;                          // value set through the service
        std::function<bool(std::size_t)> fails;                  // which writes of that set fail
        std::string set_error;                                   // "" when the set succeeds
        std::optional<std::string> value;                        // get afterwards; nullopt: NOT_FOUND
        // With nullopt the raw entries are not compared.
        std::optional<std::map<std::string, std::string>> after; // raw entries afterwards
    };
    // 5000 bytes split at 2400 give chunks of 2400, 2400 and 200. Three is more than the two
    // chunks of a 2401 byte value and fewer than the four of a 7300 byte one, so both shrinking
    // and growing are covered.
    const std::map<std::string, std::string> old_chunked{{std::string(account), manifest(3, 5000)},
                                                         {c + "0", filled(2400, 'o')},
                                                         {c + "1", filled(2400, 'o')},
                                                         {c + "2", filled(200, 'o')}};
    // The platform's "injected failure" as the caller sees it, behind the prefixes for the
    // operation and the kind of error.
    const std::string injected = "Could not store secret: Platform secure storage failure: injected failure";
    // Chunks are written before the manifest. 6000 bytes make three chunks (writes 0 to 2), so
    // failing write 1 strikes when chunk 0 is already new and must be put back. 7300 bytes make
    // four (writes 0 to 3), so write 4 is the manifest, and chunk 3, which the old value lacked,
    // has to go again. With every write from 1 on failing, the restore fails too and the value
    // must read as not found.
    const Case cases[] = {
        {"2400 bytes are stored whole",
         {},
         filled(2400, 'a'),
         always,
         "",
         filled(2400, 'a'),
         std::map<std::string, std::string>{{std::string(account), filled(2400, 'a')}}},
        {"2401 bytes become chunks of 2400 and 1",
         {},
         filled(2401, 'b'),
         always,
         "",
         filled(2401, 'b'),
         std::map<std::string, std::string>{
             {std::string(account), manifest(2, 2401)}, {c + "0", filled(2400, 'b')}, {c + "1", "b"}}},
        {"a short value over a chunked one leaves only the account entry", old_chunked, "short", always, "", "short",
         std::map<std::string, std::string>{{std::string(account), "short"}}},
        {"a shorter chunked value removes the old value's last chunk", old_chunked, filled(2401, 'n'), always, "",
         filled(2401, 'n'),
         std::map<std::string, std::string>{
             {std::string(account), manifest(2, 2401)}, {c + "0", filled(2400, 'n')}, {c + "1", "n"}}},
        {"a missing chunk reads as not found",
         {{std::string(account), manifest(3, 7000)}, {c + "0", filled(2400, 'x')}, {c + "2", "x"}},
         std::nullopt,
         always,
         "",
         std::nullopt,
         std::nullopt},
        {"an empty value is refused and the old one kept",
         {{std::string(account), "old secret"}},
         "",
         always,
         "Refusing to store an empty secret.",
         "old secret",
         std::map<std::string, std::string>{{std::string(account), "old secret"}}},
        {"a count of 0 is not a manifest",
         {{std::string(account), "harbrek/v1/chunked\n0\n"}},
         std::nullopt,
         always,
         "",
         "harbrek/v1/chunked\n0\n",
         std::nullopt},
        {"a plus sign before the count is a manifest",
         {{std::string(account), "harbrek/v1/chunked\n+2\n5\n"}, {c + "0", "abc"}, {c + "1", "de"}},
         std::nullopt,
         always,
         "",
         "abcde",
         std::nullopt},
        {"a leading space is not a manifest",
         {{std::string(account), "harbrek/v1/chunked\n 2\n5\n"}},
         std::nullopt,
         always,
         "",
         "harbrek/v1/chunked\n 2\n5\n",
         std::nullopt},
        {"a letter after the digits is not a manifest",
         {{std::string(account), "harbrek/v1/chunked\n2x\n5\n"}},
         std::nullopt,
         always,
         "",
         "harbrek/v1/chunked\n2x\n5\n",
         std::nullopt},
        {"carriage returns before the line feeds read the same",
         {{std::string(account), "harbrek/v1/chunked\n2\r\n5\r\n"}, {c + "0", "abc"}, {c + "1", "de"}},
         std::nullopt,
         always,
         "",
         "abcde",
         std::nullopt},
        {"chunks that do not add up to the manifest's length read as not found",
         {{std::string(account), manifest(2, 6)}, {c + "0", "abc"}, {c + "1", "de"}},
         std::nullopt,
         always,
         "",
         std::nullopt,
         std::nullopt},
        {"a write failing half-way over a chunked value leaves the old value", old_chunked, filled(6000, 'n'),
         [](std::size_t write) { return write == 1; }, injected, old_value, old_chunked},
        {"a failing manifest write leaves the old value and no extra chunk", old_chunked, filled(7300, 'n'),
         [](std::size_t write) { return write == 4; }, injected, old_value, old_chunked},
        {"when the old value cannot be put back, nothing is readable rather than a mix", old_chunked, filled(6000, 'n'),
         [](std::size_t write) { return write >= 1; }, injected, std::nullopt, std::nullopt},
        {"a failed first write over nothing leaves nothing",
         {},
         "x",
         [](std::size_t) { return true; },
         injected,
         std::nullopt,
         std::map<std::string, std::string>{}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Chunks from the case before could otherwise complete a manifest that is meant to lack
        // one.
        clear_all();
        for (const auto& [name, value] : test.before)
            write_raw(name, value);
        if (test.set) {
            // A new platform for each case starts the write count at 0 again.
            OsKeyringService store("Harbrek", std::make_shared<FailingPlatform>(test.fails));
            auto stored = store.set(edges_key, *test.set);
            if (test.set_error.empty()) {
                EXPECT_TRUE(stored.has_value()) << stored.error().message;
            } else {
                ASSERT_FALSE(stored.has_value());
                EXPECT_EQ(stored.error(), AppError::keychain(test.set_error));
            }
        }
        // Read through a second store on the real platform, so the result comes from the stored
        // entries and not from anything the writing store holds.
        auto read = m_store.get(edges_key);
        if (test.value) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, *test.value);
        } else {
            ASSERT_FALSE(read.has_value());
            // A manifest with a missing chunk or a wrong total gives the same error as an absent
            // entry, so the caller never gets part of a secret.
            EXPECT_EQ(read.error(), AppError::not_found("Keychain entry"));
        }
        // exists must agree with get: an account entry whose chunks are incomplete does not count
        // as a stored value.
        EXPECT_EQ(m_store.exists(edges_key), test.value.has_value());
        if (test.after) {
            EXPECT_EQ(entries(), *test.after);
        }
    }
}

TEST_F(OsKeyringServiceTest, RemoveClearsEveryEntryAndAnAbsentValueIsNoError) {
    ASSERT_TRUE(m_store.set(edges_key, filled(5000, 'r')).has_value());
    // The manifest and three chunks of 2400, 2400 and 200 bytes.
    ASSERT_EQ(entries().size(), 4u);
    EXPECT_TRUE(m_store.remove(edges_key).has_value());
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(m_store.remove(edges_key).has_value());

    // Chunks an interrupted write left without a manifest are swept too.
    write_raw(std::string(account) + "#c0", "stale");
    write_raw(std::string(account) + "#c1", "stale");
    EXPECT_TRUE(m_store.remove(edges_key).has_value());
    EXPECT_TRUE(entries().empty());
}

// The store serves one service name. A key with another is refused by each call, even though its
// account matches a stored value.
TEST_F(OsKeyringServiceTest, AnotherServiceNameTouchesNothing) {
    ASSERT_TRUE(m_store.set(edges_key, "kept").has_value());
    const KeyringKey other{"Other", std::string(account)};
    const AppError mismatch = AppError::keychain("Keyring service mismatch.");
    EXPECT_EQ(m_store.set(other, "new").error(), mismatch);
    EXPECT_EQ(m_store.get(other).error(), mismatch);
    EXPECT_EQ(m_store.remove(other).error(), mismatch);
    // exists returns a plain bool, so the mismatch can only show as false.
    EXPECT_FALSE(m_store.exists(other));
    EXPECT_EQ(m_store.get(edges_key).value(), "kept");
}

// Two items match the attributes the program looks up, and choosing either could return or destroy
// the wrong secret. Each operation must refuse and leave both as they are.
TEST_F(OsKeyringServiceTest, AnEntryThatTwoItemsMatchIsNeitherReadNorReplacedNorDeleted) {
    ASSERT_TRUE(m_store.set(edges_key, "first secret").has_value());
    // One more attribute than the program writes: gnome-keyring keeps it beside the first item.
    const test_support::SecretServiceSession::Attributes second{
        {"service", "Harbrek"}, {"username", std::string(account)}, {"copy", "second"}};
    // Stored through the session, since the platform offers no way to add the extra attribute.
    m_session.store(second, "second secret");

    // Checks the code and the shape of the message: the operation's prefix, the number of matches,
    // the object paths and a label, which let a user find the items.
    const auto expect_ambiguous = [](const Result<void>& result, const std::string& prefix) {
        ASSERT_FALSE(result.has_value()) << prefix;
        EXPECT_EQ(result.error().code, "KEYCHAIN");
        const std::string& message = result.error().message;
        EXPECT_TRUE(message.starts_with(prefix + "Entry is matched by 2 credentials: /org/freedesktop/secrets/"))
            << message;
        EXPECT_NE(message.find("(label \"added by a test\")"), std::string::npos) << message;
        // The message may reach a user or a log, so neither secret may be part of it.
        EXPECT_EQ(message.find("first secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("second secret"), std::string::npos) << message;
    };
    auto read = m_store.get(edges_key);
    // get returns a secret and the checker takes a Result<void>, so only the error is passed on.
    expect_ambiguous(read ? Result<void>{} : std::unexpected(read.error()), "Could not read secret: ");
    EXPECT_FALSE(m_store.exists(edges_key));
    // A write reads the value it replaces first, and stops there.
    expect_ambiguous(m_store.set(edges_key, "third secret"), "Could not read secret: ");
    expect_ambiguous(m_store.remove(edges_key), "Could not delete secret: ");
    // Opening succeeds although two items match; the ambiguity shows only when the entry is used.
    // Writing directly proves that the platform refuses by itself, without relying on the read the
    // store does first.
    auto doubled = m_platform->open("Harbrek", account).value();
    EXPECT_EQ(m_platform->write(doubled, "fourth secret").error().kind, PlatformErrorKind::Ambiguous);

    // Both items are as they were; without the extra one the entry reads again.
    auto kept = test_support::run_program({"secret-tool", "lookup", "copy", "second"});
    EXPECT_EQ(kept.out, "second secret");
    // Also needed for the tests that follow: clear_all removes only entries it can read, and this
    // one cannot be read while two items match.
    m_session.clear({{"copy", "second"}});
    EXPECT_EQ(m_store.get(edges_key).value(), "first secret");
}

TEST_F(OsKeyringServiceTest, NamesTheSecretServiceCannotCarryAreRefusedBeforeAnyCall) {
    struct Case {
        const char* name;
        KeyringKey key;
        std::string refusal;
    };
    // The second key gives its length of 6 because a string made from a literal alone would stop
    // at the NUL and become the valid name "ai:x".
    const Case cases[] = {
        {"invalid UTF-8", {"Harbrek", "mcp:\xff:env:X"}, "Attribute username is invalid: it is not valid UTF-8"},
        {"a NUL character", {"Harbrek", std::string("ai:x\0y", 6)},
         "Attribute username is invalid: it contains a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole error is compared, so set, get and remove must all refuse with the same text.
        const AppError refused = AppError::keychain("Keychain is unavailable: " + c.refusal);
        EXPECT_EQ(m_store.set(c.key, "value").error(), refused);
        EXPECT_EQ(m_store.get(c.key).error(), refused);
        EXPECT_EQ(m_store.remove(c.key).error(), refused);
        EXPECT_FALSE(m_store.exists(c.key));
    }
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The service name is checked as
    // well as the account, and the platform's own text lacks the store's prefix.
    auto service = m_platform->open("Harbrek\xc3", "key:x");
    ASSERT_FALSE(service.has_value());
    EXPECT_EQ(service.error().text(), "Attribute service is invalid: it is not valid UTF-8");
}

TEST_F(OsKeyringServiceTest, BinaryValuesRoundTripAcrossChunkBoundaries) {
    std::string value;
    // Since 7 and 256 share no factor, any 256 bytes in a row contain each byte value once. The
    // 5000 bytes fill chunks of 2400, 2400 and 200, so the cuts fall without regard to the
    // content.
    for (int i = 0; i < 5000; ++i)
        value.push_back(static_cast<char>(i * 7 % 256)); // NUL bytes and invalid UTF-8 included
    ASSERT_TRUE(m_store.set(edges_key, value).has_value());
    EXPECT_EQ(m_store.get(edges_key).value(), value);
}

// Runs in a fresh process (the test binary run again for this test alone): a process that once
// reached a session bus keeps that connection.
TEST(OsKeyringServiceDeathTest, WithoutASecretServiceEveryCallFailsQuickly) {
    // In this style the child starts the test binary again and does not go on from a fork of this
    // process. It must be set before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto unreachable = [] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/harbrek-test-bus", 1);
        // Made after the bus address is replaced, so its first connection attempt goes to a socket
        // that does not exist.
        OsKeyringService store("Harbrek");
        const auto started = std::chrono::steady_clock::now();
        auto stored = store.set(edges_key, "value");
        // The first test stops the chain if the set succeeded, so stored.error() is read only when
        // there is an error. The 5 seconds cover all four calls together.
        const bool ok =
            !stored && stored.error().code == "KEYCHAIN" &&
            stored.error().message.starts_with("Keychain is unavailable: Platform secure storage failure: ") &&
            store.get(edges_key).error().code == "KEYCHAIN" && store.remove(edges_key).error().code == "KEYCHAIN" &&
            !store.exists(edges_key) && std::chrono::steady_clock::now() - started < 5s;
        // EXPECT_EXIT matches its pattern against the child's stderr, so the message has to be
        // printed there.
        std::fprintf(stderr, "%s\n", stored ? "stored" : stored.error().message.c_str());
        // Test failures recorded in the child would not reach the parent, so the result travels as
        // the exit code.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(unreachable(), ::testing::ExitedWithCode(0), "Keychain is unavailable: ");
}

} // namespace
