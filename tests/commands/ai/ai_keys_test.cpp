// ai_provider_set_key and ai_provider_clear_key through the command table without a secret store
// and with one that cannot be reached (the real store is tested through harbrek-driver).
#include <gtest/gtest.h>

#include <memory>

#include "commands/command_harness.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keyring/secret_platform.h"
#include "support/unreachable_secret_platform.h"

namespace {

using test_support::error_record;

class AiKeysCommandTest : public test_support::CommandHarness {};

TEST_F(AiKeysCommandTest, WithoutASecretStoreBothCommandsFailAfterTheProviderCheck) {
    const std::string not_initialised = error_record("SETUP", "Keyring is not initialised.");
    EXPECT_EQ(rejected("ai_provider_set_key", R"({"provider":"openai","apiKey":"sk-test-1"})"), not_initialised);
    EXPECT_EQ(rejected("ai_provider_clear_key", R"({"provider":"openai"})"), not_initialised);
    // The blank provider is reported first, whatever else is wrong.
    EXPECT_EQ(rejected("ai_provider_set_key", R"({"provider":"\u3000","apiKey":"  "})"),
              error_record("VALIDATION", "Provider is required."));
    EXPECT_EQ(rejected("ai_provider_clear_key", R"({"provider":""})"),
              error_record("VALIDATION", "Provider is required."));
    // An argument missing or of the wrong type is the bridge's refusal, before anything else.
    for (const char* args : {R"({"provider":" "})", R"({"provider":"openai","apiKey":5})", R"({"apiKey":"k"})"}) {
        const auto reply = call("ai_provider_set_key", args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_TRUE(reply.value.is_string()) << args << ": " << json::write(reply.value);
    }
}

TEST_F(AiKeysCommandTest, AnUnreachableStoreGivesItsKeychainError) {
    std::shared_ptr<services::keyring::KeyringService> store = std::make_shared<services::keyring::OsKeyringService>(
        "Harbrek", std::make_shared<test_support::UnreachableSecretPlatform>());
    m_app.state.add(store);
    const auto set = call("ai_provider_set_key", R"({"provider":"openai","apiKey":"sk-test-1"})");
    ASSERT_FALSE(set.ok);
    EXPECT_EQ(set.value["code"], "KEYCHAIN") << json::write(set.value);
    EXPECT_EQ(json::write(set.value).find("sk-test-1"), std::string::npos);
    const auto cleared = call("ai_provider_clear_key", R"({"provider":"openai"})");
    ASSERT_FALSE(cleared.ok);
    EXPECT_EQ(cleared.value["code"], "KEYCHAIN") << json::write(cleared.value);
    // The key check still comes before the store.
    EXPECT_EQ(rejected("ai_provider_set_key", R"({"provider":"openai","apiKey":" "})"),
              error_record("VALIDATION", "API key cannot be empty."));
}

} // namespace
