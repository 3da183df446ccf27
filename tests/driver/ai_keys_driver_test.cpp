// Provider keys through harbrek-driver against a real Secret Service: what secret-tool finds under
// the provider's account, the refusals, and that no key reaches a log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

class AiKeysDriverTest : public ::testing::Test {
protected:
    AiKeysDriverTest() {
        for (const char* account : {"ai:openai", "ai:OpenAI"})
            m_secrets.clear("Harbrek", account);
        // The secret store's bus reaches the driver through the test's environment; every log
        // line is on, so a key would show in one.
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY},
            {{"XDG_DATA_HOME", m_dir.path().string()}, {"HARBREK_LOG", "trace"}, {"NO_COLOR", "1"}},
            {}});
        EXPECT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }

    // The answer line of one command.
    std::string call(const std::string& command, const std::string& args) {
        const int id = ++m_last_id;
        m_driver->write_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":)" + args + "}");
        const std::string line = m_driver->next_stdout_line(30s).value_or("<no answer>");
        const std::string opening = R"({"id":)" + std::to_string(id) + ",";
        EXPECT_TRUE(line.starts_with(opening)) << line;
        return line.starts_with(opening) ? "{" + line.substr(opening.size()) : line;
    }

    std::optional<std::string> secret(const std::string& account) const { return m_secrets.lookup("Harbrek", account); }

    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    test_support::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_driver;
    int m_last_id = 0;
};

TEST_F(AiKeysDriverTest, SetAndClearAKeyInTheSecretService) {
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":" openai ","apiKey":"  sk-test-1  "})"), R"({"ok":null})");
    EXPECT_EQ(secret("ai:openai"), "sk-test-1");

    // A blank provider is refused before the key is looked at; a blank key leaves the old one.
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":" ","apiKey":" "})"),
              R"({"err":{"code":"VALIDATION","message":"Provider is required."}})");
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"openai","apiKey":"  "})"),
              R"({"err":{"code":"VALIDATION","message":"API key cannot be empty."}})");
    EXPECT_EQ(call("ai_provider_clear_key", R"({"provider":"\t"})"),
              R"({"err":{"code":"VALIDATION","message":"Provider is required."}})");
    EXPECT_EQ(secret("ai:openai"), "sk-test-1");

    // The id keeps its letter case: another account.
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"OpenAI","apiKey":"sk-upper"})"), R"({"ok":null})");
    EXPECT_EQ(secret("ai:OpenAI"), "sk-upper");
    EXPECT_EQ(secret("ai:openai"), "sk-test-1");

    // A second key replaces the first.
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"openai","apiKey":"sk-test-2"})"), R"({"ok":null})");
    EXPECT_EQ(secret("ai:openai"), "sk-test-2");

    EXPECT_EQ(call("ai_provider_clear_key", R"({"provider":"  openai"})"), R"({"ok":null})");
    EXPECT_EQ(call("ai_provider_clear_key", R"({"provider":"openai"})"), R"({"ok":null})");
    EXPECT_EQ(secret("ai:openai"), std::nullopt);
    EXPECT_EQ(secret("ai:OpenAI"), "sk-upper");

    m_driver->write_line(R"({"cmd":"__exit"})");
    EXPECT_EQ(m_driver->wait_exit(15s).value_or(-1), 0);
    for (const auto& line : m_driver->stderr_lines()) {
        EXPECT_EQ(line.find("sk-test"), std::string::npos) << line;
        EXPECT_EQ(line.find("sk-upper"), std::string::npos) << line;
    }
    m_secrets.clear("Harbrek", "ai:OpenAI");
}

TEST_F(AiKeysDriverTest, AKeyOver16KiBIsRefusedBeforeTheSecretStoreIsCalled) {
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"openai","apiKey":"sk-before"})"), R"({"ok":null})");
    const std::string refusal = R"({"err":{"code":"VALIDATION","message":"Keep the API key under 16 KiB."}})";
    const std::string limit(16 * 1024, 'k');
    for (const std::size_t size : {limit.size() + 1, std::size_t{10} << 20}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"openai","apiKey":")" + std::string(size, 'k') + R"("})"),
                  refusal);
        EXPECT_EQ(secret("ai:openai"), "sk-before");
        EXPECT_EQ(secret("ai:openai#c0"), std::nullopt);
    }
    // Counted after trimming: 16 KiB with blanks around it is stored.
    EXPECT_EQ(call("ai_provider_set_key", R"({"provider":"openai","apiKey":" )" + limit + R"(\n"})"), R"({"ok":null})");
    EXPECT_NE(secret("ai:openai"), "sk-before");
    EXPECT_EQ(call("ai_provider_clear_key", R"({"provider":"openai"})"), R"({"ok":null})");
    EXPECT_EQ(secret("ai:openai"), std::nullopt);
}

} // namespace
