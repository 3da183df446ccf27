// Provider keys in the real Secret Service (a private gnome-keyring): where they are stored, how
// they are trimmed, replaced and removed; and a store that cannot be reached, through the platform
// seam.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keyring/secret_platform.h"
#include "support/unreachable_secret_platform.h"
#include "support/secret_service.h"

namespace {

namespace keys = services::ai::keyring_secrets;
using services::keyring::KeyringService;
using services::keyring::PlatformEntry;
using services::keyring::PlatformResult;
using services::keyring::SecretPlatform;

// The real store, noting whether any read ran on a runtime worker thread.
class KeysWatchedPlatform final : public SecretPlatform {
public:
    // Counted before forwarding, so a call that fails is counted as well.
    PlatformResult<PlatformEntry> open(std::string_view service, std::string_view name) override {
        note();
        return m_real->open(service, name);
    }
    PlatformResult<std::string> read_bytes(const PlatformEntry& entry) override {
        note();
        return m_real->read_bytes(entry);
    }
    PlatformResult<std::string> read_text(const PlatformEntry& entry) override {
        note();
        return m_real->read_text(entry);
    }
    // Writes and removals are forwarded without note(), so the counters cover opening and reading
    // only.
    PlatformResult<void> write(const PlatformEntry& entry, std::string_view bytes) override {
        return m_real->write(entry, bytes);
    }
    PlatformResult<void> remove(const PlatformEntry& entry) override { return m_real->remove(entry); }

    // Atomic because the asynchronous read calls in from a thread other than the one running the
    // test.
    std::atomic<int> calls{0};
    std::atomic<int> calls_on_workers{0};

private:
    // Has to run inside the forwarded call itself, since on_worker_thread() is asked about the
    // thread that is calling.
    void note() {
        ++calls;
        if (runtime::on_worker_thread())
            ++calls_on_workers;
    }

    // The same Secret Service that the fixture's m_store writes to, so a key saved there can be
    // read through this wrapper.
    std::shared_ptr<SecretPlatform> m_real = services::keyring::secret_service_platform();
};

// The tests share one Secret Service session, so what one test stores would still be there for the
// next. Each test therefore starts by clearing the accounts used here.
class KeyringSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that writes another account needs it added to this list. The two spellings of
        // openai are separate accounts and are cleared separately.
        for (const char* account : {"ai:openai", "ai:OpenAI", "ai:gemini"})
            m_secrets.clear("Harbrek", account);
    }

    // Declared before m_store, so the session is obtained before the keyring service is built.
    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    // The service name has to equal the one given to clear() and lookup(), or the checks would
    // look at other entries.
    std::shared_ptr<KeyringService> m_store = std::make_shared<services::keyring::OsKeyringService>("Harbrek");
};

TEST_F(KeyringSecretsTest, AKeyIsStoredTrimmedUnderTheProviderAccountReplacedAndRemoved) {
    ASSERT_TRUE(keys::store_api_key(m_store, "openai", "  sk-test-1 \n").has_value());
    // Looks into the Secret Service without going through load_api_key, which proves that the
    // trimming happens on saving.
    EXPECT_EQ(m_secrets.lookup("Harbrek", "ai:openai"), "sk-test-1");
    EXPECT_EQ(keys::load_api_key(m_store, "openai"), "sk-test-1");

    // A blank key is refused and the stored one stays.
    const auto blank = keys::store_api_key(m_store, "openai", " \t\u3000 ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().code, "VALIDATION");
    EXPECT_EQ(blank.error().message, "API key cannot be empty.");
    EXPECT_EQ(m_secrets.lookup("Harbrek", "ai:openai"), "sk-test-1");

    ASSERT_TRUE(keys::store_api_key(m_store, "openai", "sk-test-2").has_value());
    EXPECT_EQ(keys::load_api_key(m_store, "openai"), "sk-test-2");

    // The id is used as given: another case is another account, which "openai" never reads.
    ASSERT_TRUE(keys::store_api_key(m_store, "OpenAI", "sk-upper").has_value());
    EXPECT_EQ(m_secrets.lookup("Harbrek", "ai:OpenAI"), "sk-upper");
    EXPECT_EQ(keys::load_api_key(m_store, "openai"), "sk-test-2");

    ASSERT_TRUE(keys::delete_api_key(m_store, "openai").has_value());
    // Deleting a key that is already gone succeeds too.
    ASSERT_TRUE(keys::delete_api_key(m_store, "openai").has_value());
    EXPECT_EQ(m_secrets.lookup("Harbrek", "ai:openai"), std::nullopt);
    EXPECT_EQ(keys::load_api_key(m_store, "openai"), std::nullopt);
    // Removal is as exact about case as saving: the "OpenAI" account outlives the deletion of
    // "openai".
    EXPECT_EQ(m_secrets.lookup("Harbrek", "ai:OpenAI"), "sk-upper");
}

TEST_F(KeyringSecretsTest, AKeyStoredAsSpacesOrNotAsUtf8ReadsAsStoredOrNone) {
    auto platform = services::keyring::secret_service_platform();
    // Writes through the platform directly, because store_api_key would trim the spaces before
    // they were stored.
    auto entry = platform->open("Harbrek", "ai:gemini");
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(platform->write(*entry, " spaced ").has_value());
    // Loading does not trim: the spaces come back as they were stored.
    EXPECT_EQ(keys::load_api_key(m_store, "gemini"), " spaced ");
    // The bytes \xff and \xfe cannot occur in UTF-8. Both reads report such an entry as no key,
    // not as an error.
    ASSERT_TRUE(platform->write(*entry, "sk-\xff\xfe").has_value());
    EXPECT_EQ(keys::load_api_key(m_store, "gemini"), std::nullopt);
    EXPECT_EQ(runtime::block_on(keys::load_api_key_async(m_store, "gemini")), std::nullopt);
}

TEST_F(KeyringSecretsTest, TheAsynchronousReadRunsOnTheBlockingPool) {
    // Saved through the unwatched store, so this call leaves the counters at zero.
    ASSERT_TRUE(keys::store_api_key(m_store, "openai", "sk-pool").has_value());
    auto watched = std::make_shared<KeysWatchedPlatform>();
    auto store = std::make_shared<services::keyring::OsKeyringService>("Harbrek", watched);
    EXPECT_EQ(runtime::block_on(keys::load_api_key_async(store, "openai")), "sk-pool");
    // Without this check the next one could pass for the wrong reason: if no call reached the
    // wrapper, the worker count would be 0 as well.
    EXPECT_GT(watched->calls.load(), 0);
    EXPECT_EQ(watched->calls_on_workers.load(), 0);
    // No store at all reads as no key.
    EXPECT_EQ(runtime::block_on(keys::load_api_key_async(nullptr, "openai")), std::nullopt);
}

// Stands outside the fixture, so it does not ask for the shared Secret Service session.
TEST(KeyringSecretsUnreachableTest, SavingFailsWithTheStoresErrorAndReadingGivesNoKey) {
    std::shared_ptr<KeyringService> store =
        std::make_shared<services::keyring::OsKeyringService>("Harbrek", std::make_shared<test_support::UnreachableSecretPlatform>());
    const auto stored = keys::store_api_key(store, "openai", "sk-test-1");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().code, "KEYCHAIN");
    // The error text must not repeat the key that was being saved.
    EXPECT_EQ(stored.error().message.find("sk-test-1"), std::string::npos) << stored.error().message;
    // A caller that only loads cannot tell an unreachable store from a missing key. Saving and
    // deleting do report the failure.
    EXPECT_EQ(keys::load_api_key(store, "openai"), std::nullopt);
    EXPECT_EQ(runtime::block_on(keys::load_api_key_async(store, "openai")), std::nullopt);
    const auto removed = keys::delete_api_key(store, "openai");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, "KEYCHAIN");
    // The blank key is refused before the store is touched.
    EXPECT_EQ(keys::store_api_key(store, "openai", "  ").error().code, "VALIDATION");
}

} // namespace
